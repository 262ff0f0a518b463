#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// File operations whose failures must carry the system's own description.
namespace platform {

// An open file, closed when the object goes out of scope. Reads and writes retry what the
// system reports as interrupted. Failures carry the system's description. One thread at a
// time.
class File {
public:
    // Opens an existing file for reading.
    [[nodiscard]] static core::Result<File> open_for_reading(const std::filesystem::path& path);
    // Creates a file for writing, or truncates an existing one.
    [[nodiscard]] static core::Result<File> create(const std::filesystem::path& path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Reads up to `buffer.size()` bytes; 0 means the end of the file.
    [[nodiscard]] core::Result<std::size_t> read(std::span<char> buffer);
    // Reads up to `buffer.size()` bytes at `offset`; fewer only at the end of the file.
    // The sequential position is unspecified afterwards (Windows moves it), so do not mix
    // the two kinds of reads on one File.
    [[nodiscard]] core::Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer);
    // The file's current length in bytes.
    [[nodiscard]] core::Result<std::uint64_t> size();
    [[nodiscard]] core::Result<> write_all(std::string_view bytes);
    // Closes now and reports what closing reports (a late write error, for instance).
    [[nodiscard]] core::Result<> close();

private:
    explicit File(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// The whole content of a file. Fails with the system's description of the fault.
[[nodiscard]] core::Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the content of `target` so that it is either the old or the new content after
// a crash: writes a temporary file beside it, flushes it to the disk and renames it over
// `target`. The folder must exist. Fails with the system's description; the temporary
// file is removed on failure.
[[nodiscard]] core::Result<> replace_file_contents(const std::filesystem::path& target,
                                                   std::string_view bytes);

// Takes the pieces of a file's new content, in order.
using ContentSink = std::function<core::Result<>(std::string_view piece)>;

// replace_file_contents for content that `write` hands, piece by piece, to the sink it is
// given, so that the whole of it never needs to be in memory. A failure of `write` (its
// own, or that of a piece it wrote) is returned as it is and leaves the old content.
[[nodiscard]] core::Result<> replace_file_contents_with(const std::filesystem::path& target,
                                                        const std::function<core::Result<>(const ContentSink&)>& write);

// Removes what replace_file_contents() left of `target` when its process was killed in
// the middle: files named like `target` with ".tmp-<process id>" after it, beside it, of
// any process but this one. Call it only while no other copy of the program can be
// writing the file. Never fails; returns how many went.
std::size_t remove_stale_replacements(const std::filesystem::path& target);

// Copies `from` over `to` with the system's file copy, replacing the content of an
// existing `to`, also when it is marked read-only; `to` takes the attributes (Windows) or
// the mode (Linux) of `from`.
[[nodiscard]] core::Result<> copy_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// Removes one file, also when it is marked read-only.
[[nodiscard]] core::Result<> remove_file(const std::filesystem::path& path);

// What stands at a path, looked at without following a link. On Windows every reparse
// point (symbolic link, junction, mount point) counts as a link.
enum class EntryType { Missing, File, Folder, Link, Other };
[[nodiscard]] EntryType entry_type(const std::filesystem::path& path);

// Which file a name leads to, without following a link: two names with the same identity
// are one file (hard links, or one name spelled in another letter case on a file system
// that ignores case).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
[[nodiscard]] core::Result<FileIdentity> file_identity(const std::filesystem::path& path);

// The link at `path` itself, as bytes that create_link() turns back into the same link
// (on Linux its target; on Windows its reparse data). Fails when `path` is not a link.
[[nodiscard]] core::Result<std::string> read_link(const std::filesystem::path& path);
// Makes a link at `path` from what read_link() returned. `path` must not exist.
[[nodiscard]] core::Result<> create_link(const std::filesystem::path& path, std::string_view link);

// Gives the file `existing` the further name `link` (a hard link) on its own file system.
// `link` must not exist. Fails with the system's description: where the two lie on
// different file systems, where the file system has no hard links, or (Windows) where the
// file is read-only (the flag belongs to the file, so removing one name would mean clearing
// it for all) or open in a way that forbids a link.
[[nodiscard]] core::Result<> create_hard_link(const std::filesystem::path& existing,
                                              const std::filesystem::path& link);
// How many names the file at `path` has (1 unless it is hard-linked); a link is not
// followed.
[[nodiscard]] core::Result<std::uint64_t> link_count(const std::filesystem::path& path);

// Moves the regular file `from` onto `to` in one step, replacing a file that stands there,
// which keeps its mode and owner (Linux) or its hidden, system and read-only attributes
// (Windows) as it would if it were overwritten in place. Both must lie on one file system. Nothing
// moves on failure: `from` is not a regular file, they lie on different file systems
// (EXDEV), the owner cannot be carried over, or (Windows) `to` is read-only or open
// without sharing its deletion.
[[nodiscard]] core::Result<> move_file_replacing(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// Removes a link itself, whether it leads to a file or a folder.
[[nodiscard]] core::Result<> remove_link(const std::filesystem::path& path);

// Removes an empty folder.
[[nodiscard]] core::Result<> remove_empty_folder(const std::filesystem::path& path);

// Makes `path` a folder that only the current user can enter, with the folders above it as
// the system makes them. On Linux an existing folder of the user's is narrowed to 0700; on
// Windows the per-user folders it is used for are the user's own already, and the folder
// is only made. Fails with the system's description.
[[nodiscard]] core::Result<> create_private_folder(const std::filesystem::path& path);

// Makes what was written to these files, and the folder entries that name them, survive a
// power cut. On Linux one flush per file system they lie on; on Windows one per file.
[[nodiscard]] core::Result<> flush_to_disk(std::span<const std::filesystem::path> files);
// Whether flush_to_disk() must be given every file (Windows), or whether one file of each
// folder does as well (Linux, which flushes whole file systems).
#ifdef _WIN32
inline constexpr bool k_flush_names_each_file = true;
#else
inline constexpr bool k_flush_names_each_file = false;
#endif

// True when the current user owns the file or folder (always true on Windows, whose
// temporary folder is the user's own).
[[nodiscard]] bool owned_by_current_user(const std::filesystem::path& path);

// This process's identifier.
[[nodiscard]] std::uint32_t process_id();

// The user's folder for temporary files (TMPDIR or /tmp; on Windows, GetTempPath's).
[[nodiscard]] std::filesystem::path temporary_directory();

} // namespace platform
