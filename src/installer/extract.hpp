#pragma once

#include "config/app_config.hpp"
#include "config/manifest.hpp"
#include "core/error.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace installer {

// The package unpacked into the job's temporary folder.
struct ExtractedPackage {
    std::filesystem::path root; // the folder holding the extension's files
    config::ExtensionManifest manifest;
    // Every regular file below `root`, keyed by "/"-joined relative path. Never empty.
    std::map<std::string, config::ManagedFile> files;
};

// Unpacks `package_file` into `temp_folder`/unzipped without writing outside it, finds the
// package root and its version (the manifest's, or `fallback_version` when the manifest
// cannot be read) and lists every file with its digest and size. Failures carry the
// contexts "zip invalido", "zip contem caminho inseguro: {name}", "nao foi possivel
// extrair {name}", "nao foi possivel criar {path}", "pacote da extensao esta vazio" and the
// others of the extraction.
[[nodiscard]] core::Result<ExtractedPackage> extract_package(const std::filesystem::path& package_file,
                                                             const std::filesystem::path& temp_folder,
                                                             std::string_view fallback_version);

// `base` followed by the "/"-separated parts of `relative`. Refuses an empty, ".", ".."
// or backslash-bearing part with "caminho relativo inseguro: {relative}". Touches nothing.
[[nodiscard]] core::Result<std::filesystem::path> join_relative(const std::filesystem::path& base,
                                                                std::string_view relative);

} // namespace installer
