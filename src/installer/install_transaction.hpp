#pragma once

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "installer/extract.hpp"
#include "installer/file_system.hpp"
#include "installer/job_message.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// One change to the extension folder, journalled just before it is made.
struct JournalEntry {
    enum class Kind { Written, Removed };
    Kind kind = Kind::Written;
    std::string relative_path;
    // The file as it was before the change; always set for Removed.
    std::optional<std::filesystem::path> snapshot;
};

// Copies the package into `extension_dir`, removes the files the previous install put there
// that the package no longer has, and backs up into a new backups_dir/backup-<ms>-<pid>
// folder every file it overwrites or removes that it did not install or that changed since.
// On any failure after the first change every file is put back as it was. Files only, never
// folders, are replaced or removed. Where `inventory` was not recorded for the folder and
// the folder's manifest.json names another extension than the package's, it fails with
// "a pasta {folder} contem a extensao "{name}" e nao "{name}"; nada foi alterado" before
// touching anything. Runs on the update job's thread.
[[nodiscard]] core::Result<UpdateOutcome> install_package(const ExtractedPackage& package,
                                                          const std::filesystem::path& extension_dir,
                                                          const std::filesystem::path& backups_dir,
                                                          const config::ManagedInventory& inventory,
                                                          FileSystem& files = real_file_system());

// True when `inventory` was recorded for `folder`: the same path part by part, or the same
// folder once both are resolved through the file system. Never fails.
[[nodiscard]] bool inventory_applies_to(const config::ManagedInventory& inventory,
                                        const std::filesystem::path& folder);

// Copies `destination` to backup_dir/`relative_path` unless it is missing, not a file, or
// exactly as the updater installed it (`installed` matches its digest). Makes the backup
// folder on first use and remembers it in `backup_dir`; an existing backup is kept.
[[nodiscard]] core::Result<> backup_existing_file(std::string_view relative_path,
                                                  const std::filesystem::path& destination,
                                                  const config::ManagedFile* installed,
                                                  const std::filesystem::path& backups_dir,
                                                  std::optional<std::filesystem::path>& backup_dir,
                                                  FileSystem& files = real_file_system());

// Copies `destination` into `rollback_dir`/`relative_path` and returns the copy's path, or
// nothing when there is no file at `destination`.
[[nodiscard]] core::Result<std::optional<std::filesystem::path>>
snapshot_for_rollback(std::string_view relative_path, const std::filesystem::path& destination,
                      const std::filesystem::path& rollback_dir, FileSystem& files = real_file_system());

// Puts a snapshot back at `destination`, recreating its folder if needed.
[[nodiscard]] core::Result<> restore_snapshot(const std::filesystem::path& snapshot,
                                              const std::filesystem::path& destination,
                                              FileSystem& files = real_file_system());

// Undoes the journal from its last entry back, stopping at the first failure.
[[nodiscard]] core::Result<> roll_back(const std::vector<JournalEntry>& journal,
                                       const std::filesystem::path& extension_dir,
                                       FileSystem& files = real_file_system());

} // namespace installer
