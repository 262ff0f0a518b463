/*
 * Carries out the file operations of an install, mostly by forwarding to the platform layer or to
 * std::filesystem. The standard library's error codes become failures that hold only the system's
 * message, so a caller adds the path and context. Comparing, copying with a digest and removing a
 * tree do work of their own: the first two stream through fixed-size buffers, so memory use does
 * not grow with the file. No state is kept between calls, which lets one shared object serve as
 * the real file system.
 */
#include "installer/file_system.hpp"

#include "installer/update_job.hpp"
#include "platform/sha256.hpp"

#include <algorithm>
#include <span>
#include <system_error>
#include <vector>

namespace installer {

platform::EntryType FileSystem::entry_type(const std::filesystem::path& path) { return platform::entry_type(path); }

core::Result<platform::FileIdentity> FileSystem::identity(const std::filesystem::path& path)
{
    return platform::file_identity(path);
}

core::Result<std::string> FileSystem::sha256(const std::filesystem::path& path) { return sha256_file(path); }

core::Result<std::string> FileSystem::read_link(const std::filesystem::path& path) { return platform::read_link(path); }

core::Result<std::string> FileSystem::read_file(const std::filesystem::path& path) { return platform::read_file(path); }

namespace {

// Reads until `buffer` is full or the file ends; fewer bytes only at the end.
core::Result<std::size_t> fill(platform::File& file, std::span<char> buffer)
{
    // One read may return fewer bytes than asked for before the end of the file, so reads repeat
    // until the buffer is full. same_content relies on this: a short count must mean the end, and
    // both files must stay at the same offset.
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const std::size_t got = TRY(file.read(buffer.subspan(filled)));
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

} // namespace

core::Result<bool> FileSystem::same_content(const std::filesystem::path& a, const std::filesystem::path& b)
{
    auto first = TRY(platform::File::open_for_reading(a));
    auto second = TRY(platform::File::open_for_reading(b));
    std::vector<char> buffer(2 * k_chunk_size);
    const std::span<char> ours(buffer.data(), k_chunk_size);
    const std::span<char> theirs(buffer.data() + k_chunk_size, k_chunk_size);
    for (;;) {
        const std::size_t got_a = TRY(fill(first, ours));
        const std::size_t got_b = TRY(fill(second, theirs));
        // Counts are compared first, so the byte comparison covers only what this round read, not
        // leftovers from the one before. Files of k_chunk_size + 10 and k_chunk_size + 12 bytes
        // with a common start pass the first round and differ in the second, 10 against 12.
        if (got_a != got_b || !std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(got_a), theirs.begin()))
            return false;
        // The counts are equal here, so a short one means both files ended together. When the size
        // is an exact multiple of the chunk, one more round reads 0 and 0 and returns true, as it
        // does for two empty files.
        if (got_a < ours.size()) return true;
    }
}

core::Result<std::string> FileSystem::copy_file_hashed(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The source and the hasher come before the target, so a source that cannot be opened leaves
    // an existing `to` untouched.
    auto source = TRY(platform::File::open_for_reading(from));
    auto hash = TRY(platform::Sha256::create());
    auto target = platform::File::create(to);
    if (!target) {
        // What cannot be opened for writing (a read-only or hidden file on Windows) the
        // system's copy may still replace; its copy is then read back.
        TRY(platform::copy_file(from, to));
        return sha256_file(to);
    }
    std::vector<char> buffer(k_chunk_size);
    for (;;) {
        const std::size_t got = TRY(source.read(buffer));
        if (got == 0) break;
        hash.update({buffer.data(), got});
        // A failure here or in a later read returns without a digest and can leave `to` partly
        // written.
        TRY(target->write_all({buffer.data(), got}));
    }
    // Closed explicitly so that an error reported at closing fails the copy before a digest is
    // returned.
    TRY(target->close());
    return digest_text(hash.finish());
}

core::Result<> FileSystem::create_directories(const std::filesystem::path& folder)
{
    std::error_code error;
    // A folder that already exists is not an error, so success is judged by the error code and not
    // by the returned bool.
    std::filesystem::create_directories(folder, error);
    if (error) return core::fail(error.message());
    return {};
}

core::Result<> FileSystem::copy_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return platform::copy_file(from, to);
}

core::Result<> FileSystem::move_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return platform::move_file_replacing(from, to);
}

core::Result<> FileSystem::remove_file(const std::filesystem::path& path) { return platform::remove_file(path); }

core::Result<> FileSystem::create_link(const std::filesystem::path& path, std::string_view link)
{
    return platform::create_link(path, link);
}

core::Result<> FileSystem::remove_link(const std::filesystem::path& path) { return platform::remove_link(path); }

core::Result<> FileSystem::remove_empty_folder(const std::filesystem::path& path)
{
    return platform::remove_empty_folder(path);
}

core::Result<> FileSystem::write_durably(const std::filesystem::path& path, std::string_view bytes)
{
    return platform::replace_file_contents(path, bytes);
}

core::Result<> FileSystem::write_durably_with(const std::filesystem::path& path,
                                              const std::function<core::Result<>(const platform::ContentSink&)>& write)
{
    return platform::replace_file_contents_with(path, write);
}

core::Result<> FileSystem::flush(std::span<const std::filesystem::path> files) { return platform::flush_to_disk(files); }

core::Result<> FileSystem::rename_folder(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error) return core::fail(error.message());
    return {};
}

core::Result<> FileSystem::remove_all(const std::filesystem::path& folder)
{
    std::error_code error;
    // A missing folder counts as success. A failure can come after some entries are already gone.
    std::filesystem::remove_all(folder, error);
#ifdef _WIN32
    // Windows refuses to remove a read-only file, such as the snapshot or backup copy of a
    // read-only file: the flags go, and the removal is tried once more. Snapshots are
    // copies; those an earlier build made as hard links were never read-only
    // (platform::create_hard_link refuses those), so no file outside the folder loses its
    // flag.
    if (error) {
        // Kept apart from `error` because a flag that cannot be changed does not decide the
        // outcome; the second removal does. A successful increment clears it, so one failed entry
        // does not end the walk.
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
             !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_regular_file(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                             std::filesystem::perm_options::add, ignored);
        error.clear();
        std::filesystem::remove_all(folder, error);
    }
#endif
    if (error) return core::fail(error.message());
    return {};
}

FileSystem& real_file_system()
{
    // Stateless, so one shared instance serves every thread.
    static FileSystem instance;
    return instance;
}

} // namespace installer
