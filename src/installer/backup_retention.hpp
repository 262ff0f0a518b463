#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How long the backups of update runs are kept.
namespace installer {

// Runs are kept when they are among the newest ten or younger than 30 days.
inline constexpr std::size_t k_backup_runs_kept = 10;
inline constexpr std::chrono::days k_backup_age_kept{30};

// The stamp in the name of a run folder that the install transaction made,
// "backup-<milliseconds since 1970>-<process id>", both in plain decimal digits.
struct BackupRunStamp {
    std::uint64_t milliseconds = 0;
    std::uint64_t process_id = 0;
};

// The stamp of `name`, or nothing when the name is not exactly one of ours.
[[nodiscard]] std::optional<BackupRunStamp> parse_backup_run_name(std::string_view name);

// Of the folder names in `names`, those that the retention rule lets go at `now`: every
// run folder but the newest ten and those younger than 30 days. Names that are not run
// folders are never chosen. The newest run is always kept.
[[nodiscard]] std::vector<std::string> backup_runs_to_remove(std::span<const std::string> names,
                                                             std::chrono::system_clock::time_point now);

// Applies the rule to the run folders directly inside `backups_dir`: only real folders
// (not links) whose names are ours are removed, with everything in them. A missing
// `backups_dir` is not a fault; a folder that cannot be removed is left for the next time.
// Returns the folders removed. Any thread, but one at a time per `backups_dir`.
std::vector<std::filesystem::path> prune_backups(const std::filesystem::path& backups_dir,
                                                 std::chrono::system_clock::time_point now);

} // namespace installer
