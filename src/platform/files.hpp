#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// File operations whose failures must carry the system's own description.
namespace platform {

// The whole content of a file. Fails with the system's description of the fault.
[[nodiscard]] core::Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the content of `target` so that it is either the old or the new content after
// a crash: writes a temporary file beside it, flushes it to the disk and renames it over
// `target`. The folder must exist. Fails with the system's description; the temporary
// file is removed on failure.
[[nodiscard]] core::Result<> replace_file_contents(const std::filesystem::path& target,
                                                   std::string_view bytes);

// This process's identifier.
[[nodiscard]] std::uint32_t process_id();

} // namespace platform
