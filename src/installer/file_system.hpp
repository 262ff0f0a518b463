#pragma once

#include "core/error.hpp"
#include "platform/files.hpp"

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace installer {

// The file operations of an install transaction and of its recovery, behind one seam so
// that tests can make any one of them fail, stop the process at any one of them, or see
// the folder as a file system that ignores letter case. Failures carry the system's
// description only; callers add their context. Nothing here follows a link unless it says
// so.
class FileSystem {
public:
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    virtual ~FileSystem() = default;

    // Questions that change nothing.
    [[nodiscard]] virtual platform::EntryType entry_type(const std::filesystem::path& path);
    [[nodiscard]] virtual core::Result<platform::FileIdentity> identity(const std::filesystem::path& path);
    // sha256_file, with its own contexts. Follows a link: callers look first.
    [[nodiscard]] virtual core::Result<std::string> sha256(const std::filesystem::path& path);
    [[nodiscard]] virtual core::Result<std::string> read_link(const std::filesystem::path& path);
    [[nodiscard]] virtual core::Result<std::string> read_file(const std::filesystem::path& path);
    // Whether two files hold the same bytes, read side by side.
    [[nodiscard]] virtual core::Result<bool> same_content(const std::filesystem::path& a,
                                                         const std::filesystem::path& b);

    // Changes.
    // Creates `folder` and every missing folder above it.
    [[nodiscard]] virtual core::Result<> create_directories(const std::filesystem::path& folder);
    // Copies `from` over `to`, replacing its content.
    [[nodiscard]] virtual core::Result<> copy_file(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);
    // Copies the content of `from` over `to` through memory and returns the SHA-256 (as
    // sha256_file writes it) of the bytes that were written; an existing `to` keeps its
    // mode or attributes. A `to` that cannot be opened for writing is replaced by
    // copy_file, and its digest read back from the disk.
    [[nodiscard]] virtual core::Result<std::string> copy_file_hashed(const std::filesystem::path& from,
                                                                     const std::filesystem::path& to);
    // platform::move_file_replacing: `from` takes the place of `to` in one step, or nothing
    // moves.
    [[nodiscard]] virtual core::Result<> move_file(const std::filesystem::path& from, const std::filesystem::path& to);
    // Removes one file, read-only or not.
    [[nodiscard]] virtual core::Result<> remove_file(const std::filesystem::path& path);
    [[nodiscard]] virtual core::Result<> create_link(const std::filesystem::path& path, std::string_view link);
    [[nodiscard]] virtual core::Result<> remove_link(const std::filesystem::path& path);
    [[nodiscard]] virtual core::Result<> remove_empty_folder(const std::filesystem::path& path);
    // Replaces a file's content so that after a crash or a power cut it is either the
    // old or the new content.
    [[nodiscard]] virtual core::Result<> write_durably(const std::filesystem::path& path, std::string_view bytes);
    // The same for content that `write` makes piece by piece (platform::replace_file_contents_with).
    [[nodiscard]] virtual core::Result<> write_durably_with(
        const std::filesystem::path& path, const std::function<core::Result<>(const platform::ContentSink&)>& write);
    // Makes what was written to these files survive a power cut.
    [[nodiscard]] virtual core::Result<> flush(std::span<const std::filesystem::path> files);
    // Removes a folder with everything in it.
    [[nodiscard]] virtual core::Result<> remove_all(const std::filesystem::path& folder);
    // Gives a folder another name in the same parent folder.
    [[nodiscard]] virtual core::Result<> rename_folder(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);
};

// The real file system. Any thread.
[[nodiscard]] FileSystem& real_file_system();

} // namespace installer
