#pragma once

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "installer/extract.hpp"
#include "installer/file_system.hpp"
#include "installer/job_message.hpp"
#include "installer/transaction/journal.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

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
// file system, its staged files are moved into the folder instead of copied, and those
// the folder already holds are removed before anything is flushed: `package.root` then no
// longer holds them, whether the install succeeds or not. The package's other members stay
// as they were.
[[nodiscard]] core::Result<UpdateOutcome> install_package(ExtractedPackage&& package,
                                                          const std::filesystem::path& extension_dir,
                                                          const std::filesystem::path& backups_dir,
                                                          const config::ManagedInventory& inventory,
                                                          FileSystem& files = real_file_system());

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

// Removes what a backup cut off by a kill left in the backups_dir/backup-... runs (partial
// copies, and the folders they leave empty). Whole backups stay: they are copies of what
// the user had. Call it only while no transaction runs.
void clear_partial_backups_of_unfinished_runs(const std::filesystem::path& backups_dir,
                                              FileSystem& files = real_file_system());

// Puts a snapshot back at `destination`, recreating its folder if needed.
[[nodiscard]] core::Result<> restore_snapshot(const std::filesystem::path& snapshot,
                                              const std::filesystem::path& destination,
                                              FileSystem& files = real_file_system());

// Undoes the journal, whose snapshots lie in `snapshots`, from its last entry back. An
// entry whose path still holds what its snapshot holds is left alone; an entry that cannot
// be undone does not stop the others. Fails with every entry that could not be undone,
// each with the system's cause, joined by "; ".
[[nodiscard]] core::Result<> roll_back(const std::vector<JournalEntry>& journal,
                                       const std::filesystem::path& extension_dir,
                                       const std::filesystem::path& snapshots,
                                       FileSystem& files = real_file_system());

} // namespace installer

namespace installer::transaction {

// Makes what the steps wrote into the extension folder (an install or a rollback) survive
// a power cut; only the parts that exist are named.
[[nodiscard]] core::Result<> flush_folder(const std::vector<JournalEntry>& steps,
                                          const std::filesystem::path& extension_dir, FileSystem& files);

} // namespace installer::transaction
