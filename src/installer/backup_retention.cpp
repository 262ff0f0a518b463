#include "installer/backup_retention.hpp"

#include "core/path_text.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <tuple>

namespace installer {

namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> decimal(std::string_view digits)
{
    if (digits.empty()) return std::nullopt;
    // from_chars takes a sign; our names never carry one.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Removes a run folder with everything in it. A backup of a read-only file is read-only
// too, and Windows refuses to remove such a file until it is made writable, which
// platform::remove_file does.
bool remove_run(const fs::path& run)
{
    std::error_code error;
    fs::remove_all(run, error);
    if (!error) return true;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(run, error), end; !error && it != end; it.increment(error))
        if (it->symlink_status(error).type() == fs::file_type::regular) files.push_back(it->path());
    for (const fs::path& file : files) (void)platform::remove_file(file);
    error.clear();
    fs::remove_all(run, error);
    return !error;
}

} // namespace

std::optional<BackupRunStamp> parse_backup_run_name(std::string_view name)
{
    constexpr std::string_view prefix = "backup-";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto milliseconds = decimal(name.substr(0, dash));
    const auto process_id = decimal(name.substr(dash + 1));
    if (!milliseconds || !process_id) return std::nullopt;
    return BackupRunStamp{*milliseconds, *process_id};
}

std::vector<std::string> backup_runs_to_remove(std::span<const std::string> names,
                                               std::chrono::system_clock::time_point now)
{
    struct Run {
        BackupRunStamp stamp;
        const std::string* name;
    };
    std::vector<Run> runs;
    for (const std::string& name : names)
        if (const auto stamp = parse_backup_run_name(name)) runs.push_back({*stamp, &name});

    // Newest first; the name settles ties so the choice never depends on listing order.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return std::tie(a.stamp.milliseconds, a.stamp.process_id, *a.name) >
               std::tie(b.stamp.milliseconds, b.stamp.process_id, *b.name);
    });

    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto max_age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(k_backup_age_kept).count();
    std::vector<std::string> chosen;
    for (std::size_t i = k_backup_runs_kept; i < runs.size(); ++i) {
        const std::uint64_t stamp = runs[i].stamp.milliseconds;
        // A stamp ahead of the clock counts as young.
        const bool young = now_ms < 0 || stamp >= static_cast<std::uint64_t>(now_ms) ||
                           static_cast<std::uint64_t>(now_ms) - stamp < static_cast<std::uint64_t>(max_age_ms);
        if (!young) chosen.push_back(*runs[i].name);
    }
    return chosen;
}

std::vector<fs::path> prune_backups(const fs::path& backups_dir, std::chrono::system_clock::time_point now)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(backups_dir, error), end; !error && it != end; it.increment(error)) {
        // Only real folders: a link named like a run is not ours to follow or remove.
        std::error_code status_error;
        if (it->symlink_status(status_error).type() != fs::file_type::directory) continue;
        names.push_back(core::display(it->path().filename()));
    }

    std::vector<fs::path> removed;
    for (const std::string& name : backup_runs_to_remove(names, now)) {
        const fs::path run = backups_dir / core::path_from_utf8(name);
        if (remove_run(run)) removed.push_back(run);
    }
    return removed;
}

} // namespace installer
