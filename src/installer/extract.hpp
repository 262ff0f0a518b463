#pragma once

#include "config/app_config.hpp"
#include "config/manifest.hpp"
#include "core/error.hpp"
#include "platform/files.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace installer {

// The package unpacked into the job's temporary folder.
struct ExtractedPackage {
    std::filesystem::path root; // the folder holding the extension's files
    config::ExtensionManifest manifest;
    // Every regular file below `root`, keyed by "/"-joined relative path. Never empty.
    config::ManagedFiles files;
};

// What extraction asks of the system. Tests replace it to play a full disk.
struct ExtractionSystem {
    // Bytes this user may still write on the file system of `folder`.
    std::function<core::Result<std::uint64_t>(const std::filesystem::path& folder)> free_space;
    // Creates or truncates a file for one entry's bytes. Called from `workers` threads at
    // once.
    std::function<core::Result<platform::File>(const std::filesystem::path& path)> create_file;
    // How many threads may unpack entries at the same time.
    std::size_t workers = 1;
};

// The system's own free-space query and file creation, with a worker for each processor
// (at most four).
[[nodiscard]] ExtractionSystem system_extraction();

// Free space that extraction leaves untouched on top of what the package declares.
inline constexpr std::uint64_t k_extraction_margin = 64ull << 20;

// Unpacks `package_file` into `temp_folder`/unzipped without writing outside it, finds the
// package root and its version (the manifest's, or `fallback_version` when the manifest
// cannot be read) and lists every file with its digest and size. Before writing anything
// it compares the sizes the archive declares (each file rounded up to 4 KiB) plus
// k_extraction_margin with the free space of the staging folder's file system and refuses
// with "espaco livre insuficiente em {staging}" when they do not fit; a free space that
// cannot be learnt does not stop it. Failures carry the contexts "zip invalido", "zip
// contem caminho inseguro: {name}", "nao foi possivel extrair {name}" (over "no space
// left" when a write finds the disk full), "nao foi possivel criar {path}", "pacote da
// extensao esta vazio" and the others of the extraction. Where the entries' names make the
// order of unpacking irrelevant (each file lands on a path of its own, on any disk), the
// files are unpacked by several workers; the outcome, and the failure reported (the one
// of the first entry that fails), are those of unpacking them one by one.
[[nodiscard]] core::Result<ExtractedPackage> extract_package(const std::filesystem::path& package_file,
                                                             const std::filesystem::path& temp_folder,
                                                             std::string_view fallback_version,
                                                             const ExtractionSystem& system = system_extraction());

// `base` followed by the "/"-separated parts of `relative`. Refuses an empty, ".", ".."
// or backslash-bearing part with "caminho relativo inseguro: {relative}". Touches nothing.
[[nodiscard]] core::Result<std::filesystem::path> join_relative(const std::filesystem::path& base,
                                                                std::string_view relative);

} // namespace installer
