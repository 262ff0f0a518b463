#pragma once

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "installer/file_system.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// One change to the extension folder. The whole list is planned, with every snapshot
// taken, and written to disk before the first change is made. Kept small: a large install
// has one or two for each file.
struct JournalEntry {
    enum class Kind : std::uint8_t {
        Written,       // a package file copied to the path
        Removed,       // a managed file removed
        LinkRemoved,   // a link removed so that a package file can take its place
        FolderRemoved, // an emptied folder removed so that a package file can take its place
    };
    Kind kind = Kind::Written;
    // The text lives with whoever made the journal: the plan's file lists, or the journal
    // read back from the disk.
    std::string_view relative_path;
    // What stood there before: the number, which is its name in the transaction's
    // snapshot folder, of a copy of the file, or for LinkRemoved of a file holding the link
    // itself (platform::read_link). Always set for Removed and LinkRemoved.
    std::optional<std::uint32_t> snapshot;
    // The digest of the file the snapshot was taken of: a file that still has it was not
    // changed and needs no restoring. Held as bytes: a large install has one per file.
    std::optional<config::FileDigest> snapshot_sha256;

    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The folder beside the backups that holds the running transaction's journal and its
// snapshots. Its name can never be taken for one of the backups' "backup-..." runs.
[[nodiscard]] std::filesystem::path transaction_folder(const std::filesystem::path& backups_dir);

} // namespace installer

// The journal on disk: transaction_folder()/journal.json, and beside it snapshots/<n>, one
// file for each numbered snapshot. Journals written by earlier builds read back the same.
namespace installer::transaction {

inline constexpr std::string_view k_journal_name = "journal.json";
inline constexpr std::string_view k_snapshots_name = "snapshots";

[[nodiscard]] std::filesystem::path journal_file(const std::filesystem::path& folder);
[[nodiscard]] std::filesystem::path snapshot_folder(const std::filesystem::path& folder);
[[nodiscard]] std::filesystem::path snapshot_path(const std::filesystem::path& snapshots, std::uint32_t snapshot);

// The journal to write, by reference: the inventory and the steps are the caller's own and
// are not copied.
struct JournalText {
    bool finished = false;
    const std::filesystem::path& extension_dir;
    // The new version, which is also the new inventory's.
    const std::string& version;
    const config::ManagedFiles& files;
    const std::vector<JournalEntry>& steps;
};

// Writes transaction `folder`'s journal durably: after a crash it is the old text or the
// new one.
[[nodiscard]] core::Result<> write_journal(const JournalText& journal, const std::filesystem::path& folder,
                                           FileSystem& files);

// A journal read back: where, what each step did, and the outcome to record.
struct JournalFile {
    bool finished = false;
    std::filesystem::path extension_dir;
    std::string version;
    config::ManagedInventory inventory;
    std::vector<JournalEntry> steps;
    // The steps' paths; a deque, so that each stays where it is as more are added.
    std::deque<std::string> paths;
};

// Fails for any text it cannot trust, a snapshot name that could lead out of its folder
// among them.
[[nodiscard]] core::Result<JournalFile> decode_journal(std::string_view text);

// decode_journal of the journal file at `file`, with the file named in any failure.
[[nodiscard]] core::Result<JournalFile> read_journal(const std::filesystem::path& file, FileSystem& files);

} // namespace installer::transaction
