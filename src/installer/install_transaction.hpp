#pragma once

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "installer/extract.hpp"
#include "installer/file_system.hpp"
#include "installer/job_message.hpp"

#include <cstdint>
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
    // The text lives with whoever made the journal: the transaction's file lists, or the
    // journal read back from the disk.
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

// Copies the package into `extension_dir` (the overload below may move it instead),
// removes the files the previous install put there that the package no longer has, and
// backs up into a new backups_dir/backup-<ms>-<pid> folder every file it overwrites or
// removes that it did not install or that changed since.
// Links in the folder are never followed: a link where a package file goes is backed up as
// a link and replaced. A managed file or folder of managed files that stands where the
// package needs the other shape goes first. Where `inventory` was not recorded for the
// folder and the folder's manifest.json names another extension than the package's, it
// fails with "a pasta {folder} contem a extensao "{name}" e nao "{name}"; nada foi
// alterado" before touching anything. Before the first change the whole journal is on
// disk in transaction_folder(backups_dir); on any failure every change is undone and the
// journal removed. On success the journal stays, marked finished, until the caller has
// saved the outcome's inventory and calls finish_transaction(). Runs on the update job's
// thread.
[[nodiscard]] core::Result<UpdateOutcome> install_package(const ExtractedPackage& package,
                                                          const std::filesystem::path& extension_dir,
                                                          const std::filesystem::path& backups_dir,
                                                          const config::ManagedInventory& inventory,
                                                          FileSystem& files = real_file_system());
// The same, taking the package over. Its file list goes into the outcome instead of being
// copied: the list is held once. Where the staged package and the extension folder share a
// file system, its staged files may be moved into the folder instead of copied, and those
// the folder already holds are removed before anything is flushed: `package.root` then no
// longer holds them, whether the install succeeds or not. The package's other members stay
// as they were.
[[nodiscard]] core::Result<UpdateOutcome> install_package(ExtractedPackage&& package,
                                                          const std::filesystem::path& extension_dir,
                                                          const std::filesystem::path& backups_dir,
                                                          const config::ManagedInventory& inventory,
                                                          FileSystem& files = real_file_system());

// Removes a finished transaction's journal once the configuration holds its inventory.
void finish_transaction(const std::filesystem::path& journal, FileSystem& files = real_file_system());

// True when `inventory` was recorded for `folder`: the same path part by part, or the same
// folder once both are resolved through the file system. Never fails.
[[nodiscard]] bool inventory_applies_to(const config::ManagedInventory& inventory,
                                        const std::filesystem::path& folder);

// Copies `destination` to backup_dir/`relative_path` unless it is missing or exactly as the
// updater installed it (`installed` matches `digest`, the file's digest). A link is copied
// as the link itself. Makes the backup folder on first use and remembers it in
// `backup_dir`; an existing backup is kept.
[[nodiscard]] core::Result<> backup_existing_file(std::string_view relative_path,
                                                  const std::filesystem::path& destination,
                                                  const std::optional<std::string>& digest,
                                                  const config::ManagedFile* installed,
                                                  const std::filesystem::path& backups_dir,
                                                  std::optional<std::filesystem::path>& backup_dir,
                                                  FileSystem& files = real_file_system());

// Puts a snapshot back at `destination`, recreating its folder if needed.
[[nodiscard]] core::Result<> restore_snapshot(const std::filesystem::path& snapshot,
                                              const std::filesystem::path& destination,
                                              FileSystem& files = real_file_system());

// Undoes the journal, whose snapshots lie in `snapshots`, from its last entry back. An entry whose path still holds what its
// snapshot holds is left alone; an entry that cannot be undone does not stop the others.
// Fails with every entry that could not be undone, each with the system's cause, joined
// by "; ".
[[nodiscard]] core::Result<> roll_back(const std::vector<JournalEntry>& journal,
                                       const std::filesystem::path& extension_dir,
                                       const std::filesystem::path& snapshots,
                                       FileSystem& files = real_file_system());

// What start-up found of a transaction that an earlier run left behind.
struct RecoveredTransaction {
    enum class Kind {
        None,       // nothing was left
        Finished,   // every file was in place: store `version` and `inventory`, then finish_transaction()
        RolledBack, // it was undone and its journal removed
    };
    Kind kind = Kind::None;
    std::string version;
    config::ManagedInventory inventory;
    std::filesystem::path journal;
};

// Looks for a transaction an earlier run did not end and ends it: one whose files are all
// in place is reported as Finished for the caller to record, one whose files are not is
// rolled back from its snapshots. A folder without a journal (a run killed before its
// first change) is removed. Fails when the journal cannot be read or the rollback fails;
// the journal then stays for the next try.
[[nodiscard]] core::Result<RecoveredTransaction> recover_transaction(const std::filesystem::path& backups_dir,
                                                                     FileSystem& files = real_file_system());

} // namespace installer
