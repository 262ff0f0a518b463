#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string>

namespace installer {

// The file operations that change or read files during an install transaction, behind one
// seam so that tests can make any one of them fail. Failures carry the system's
// description only; callers add their context.
class FileSystem {
public:
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    virtual ~FileSystem() = default;

    // Creates `folder` and every missing folder above it.
    [[nodiscard]] virtual core::Result<> create_directories(const std::filesystem::path& folder);
    // Copies `from` over `to`, replacing its content.
    [[nodiscard]] virtual core::Result<> copy_file(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);
    // Removes one file, read-only or not.
    [[nodiscard]] virtual core::Result<> remove_file(const std::filesystem::path& path);
    // sha256_file, with its own contexts.
    [[nodiscard]] virtual core::Result<std::string> sha256(const std::filesystem::path& path);
};

// The real file system. Any thread.
[[nodiscard]] FileSystem& real_file_system();

} // namespace installer
