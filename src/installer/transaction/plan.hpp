#pragma once

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "installer/extract.hpp"
#include "installer/file_system.hpp"
#include "installer/transaction/journal.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// True when `inventory` was recorded for `folder`: the same path part by part, or the same
// folder once both are resolved through the file system. Never fails.
[[nodiscard]] bool inventory_applies_to(const config::ManagedInventory& inventory,
                                        const std::filesystem::path& folder);

} // namespace installer

namespace installer::transaction {

// What an install does, path by path, decided from what stands in the folder and nothing
// else: no snapshot, backup or change exists yet. Its paths are views of the package's and
// the old inventory's names (and of `owned_paths`), which must outlive it.
struct Plan {
    // The journal's steps in the order they run: what must go first (managed files and
    // folders where package files go), the package files, then the obsolete files. Each
    // step that keeps what stood there has its snapshot number, counting from 0, and for a
    // file its digest.
    std::vector<JournalEntry> steps;
    // By snapshot number: what the previous install recorded of the file the snapshot
    // keeps, null where it did not install it (and for a link). Decides its backup.
    std::vector<const config::ManagedFile*> recorded;
    std::uint32_t snapshot_count = 0;
    // Package files that must be copied over in place, never moved: each is an obsolete
    // file under another spelling, whose spelling a move could change.
    std::set<std::string_view> copied_in_place;
    // Package files the folder already holds, as installed or byte for byte.
    std::vector<std::string_view> already_in_place;
    // Folders that stand in the extension folder now.
    std::set<std::string_view> folders;
    std::vector<std::string> warnings;
    // Names that neither file list holds (folders found inside a folder that goes).
    std::deque<std::string> owned_paths;
};

// Plans installing `package` into `extension_dir` over the files of the previous install
// (`old_files`, empty where the folder is not ours). Only asks `files` questions (what
// stands where, digests, links). Fails on a conflict the install cannot resolve: a
// folder or other entry where a file goes, a file where a folder goes.
[[nodiscard]] core::Result<Plan> plan_install(const ExtractedPackage& package, const std::filesystem::path& extension_dir,
                                              const config::ManagedFiles& old_files, FileSystem& files);

// "conflito: <path> ja existe e nao e arquivo".
[[nodiscard]] std::string conflict(std::string_view relative_path);

// The refusal to install where, in a folder the updater never installed into, the
// folder's own manifest names another extension than the package's.
[[nodiscard]] std::optional<std::string> other_extension_in(const std::filesystem::path& extension_dir,
                                                            const ExtractedPackage& package);

} // namespace installer::transaction
