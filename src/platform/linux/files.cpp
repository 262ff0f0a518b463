#include "platform/files.hpp"
#include "platform/linux/system_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

namespace linux_impl {

std::string describe_errno(int error)
{
    char buffer[256] = {};
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error) + ")";
}

} // namespace linux_impl

namespace linux_impl {

namespace {

// A failed write: a full disk or an exhausted quota is said plainly, the same on every
// system.
core::Error write_error(int error)
{
    if (error == ENOSPC || error == EDQUOT) return core::Error(describe_errno(error)).with_context("no space left");
    return core::Error(describe_errno(error));
}

} // namespace

core::Result<> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return core::fail(write_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace linux_impl

namespace {

using linux_impl::describe_errno;

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Closes now and reports a failure of close itself (a delayed write error).
    [[nodiscard]] int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

} // namespace

core::Result<File> File::open_for_reading(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::fail(describe_errno(errno));
    // open() succeeds on a folder; reading it would fail later with a vaguer message.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return core::fail(describe_errno(EISDIR));
    }
    return File(fd);
}

core::Result<File> File::create(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return core::fail(describe_errno(errno));
    return File(fd);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

File::~File()
{
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

core::Result<std::size_t> File::read(std::span<char> buffer)
{
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return core::fail(describe_errno(errno));
    }
}

core::Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buffer)
{
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t got = ::pread(static_cast<int>(handle_), buffer.data() + total,
                                    buffer.size() - total, static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return core::fail(describe_errno(errno));
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

core::Result<std::uint64_t> File::size()
{
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) return core::fail(describe_errno(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

core::Result<> File::write_all(std::string_view bytes)
{
    return linux_impl::write_all(static_cast<int>(handle_), bytes);
}

core::Result<> File::close()
{
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (fd >= 0 && ::close(fd) != 0) return core::fail(describe_errno(errno));
    return {};
}

core::Result<> replace_file_contents(const std::filesystem::path& target, std::string_view bytes)
{
    return replace_file_contents_with(target, [bytes](const ContentSink& sink) { return sink(bytes); });
}

core::Result<> replace_file_contents_with(const std::filesystem::path& target,
                                          const std::function<core::Result<>(const ContentSink&)>& write)
{
    std::filesystem::path temporary = target;
    temporary += ".tmp-" + std::to_string(process_id());

    const auto written = [&]() -> core::Result<> {
        Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.valid()) return core::fail(describe_errno(errno));
        const ContentSink sink = [&fd](std::string_view piece) { return linux_impl::write_all(fd.get(), piece); };
        TRY(write(sink));
        if (::fsync(fd.get()) != 0) return core::fail(describe_errno(errno));
        if (fd.close() != 0) return core::fail(describe_errno(errno));
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            return core::fail(describe_errno(errno));
        return {};
    }();
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }

    // Make the rename itself durable; a failure here leaves a correct file behind, so it
    // is not worth reporting.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

core::Result<> copy_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // By hand rather than with std::filesystem::copy_file, which reports a copy cut short
    // by a full disk as an input/output error.
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return core::fail(describe_errno(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return core::fail(describe_errno(errno));
    if (!S_ISREG(info.st_mode)) return core::fail(describe_errno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    // The mode is set before the content goes, and only where it differs: on a file of
    // another owner's that the user may write, fchmod() fails, and must fail before the
    // file was emptied.
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, info.st_mode & 07777));
    if (!out.valid()) return core::fail(describe_errno(errno));
    struct stat existing {};
    if (::fstat(out.get(), &existing) != 0) return core::fail(describe_errno(errno));
    if ((existing.st_mode & 07777) != (info.st_mode & 07777) && ::fchmod(out.get(), info.st_mode & 07777) != 0)
        return core::fail(describe_errno(errno));
    if (::ftruncate(out.get(), 0) != 0) return core::fail(linux_impl::write_error(errno));

    // The kernel copies (and may share the blocks) where it can; where the two file
    // systems cannot, the bytes go through a buffer.
    bool kernel_copy = true;
    std::vector<char> buffer;
    for (;;) {
        if (kernel_copy) {
            const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
            if (copied == 0) break;
            if (copied > 0) continue;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return core::fail(linux_impl::write_error(errno));
            kernel_copy = false;
            buffer.resize(1 << 16);
        }
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return core::fail(describe_errno(errno));
        }
        if (got == 0) break;
        TRY(linux_impl::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))));
    }
    if (out.close() != 0) return core::fail(linux_impl::write_error(errno));
    return {};
}

core::Result<> remove_file(const std::filesystem::path& path)
{
    // Permissions of the file do not matter to unlink(); only the folder's do.
    if (::unlink(path.c_str()) != 0) return core::fail(describe_errno(errno));
    return {};
}

EntryType entry_type(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return EntryType::Missing;
    if (S_ISREG(info.st_mode)) return EntryType::File;
    if (S_ISDIR(info.st_mode)) return EntryType::Folder;
    if (S_ISLNK(info.st_mode)) return EntryType::Link;
    return EntryType::Other;
}

core::Result<FileIdentity> file_identity(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return core::fail(describe_errno(errno));
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

core::Result<std::string> read_link(const std::filesystem::path& path)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return core::fail(describe_errno(errno));
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

core::Result<> create_link(const std::filesystem::path& path, std::string_view link)
{
    const std::string target(link);
    if (::symlink(target.c_str(), path.c_str()) != 0) return core::fail(describe_errno(errno));
    return {};
}

core::Result<> create_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link)
{
    if (::link(existing.c_str(), link.c_str()) != 0) return core::fail(describe_errno(errno));
    return {};
}

core::Result<std::uint64_t> link_count(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return core::fail(describe_errno(errno));
    return static_cast<std::uint64_t>(info.st_nlink);
}

core::Result<> move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) return core::fail(describe_errno(errno));
    if (!S_ISREG(source.st_mode)) return core::fail(describe_errno(EINVAL));
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        // What an overwrite in place would have kept: the owner first, since changing it
        // may clear the set-id bits of the mode.
        if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
            ::lchown(from.c_str(), target.st_uid, target.st_gid) != 0)
            return core::fail(describe_errno(errno));
        if ((source.st_mode & 07777) != (target.st_mode & 07777) && ::chmod(from.c_str(), target.st_mode & 07777) != 0)
            return core::fail(describe_errno(errno));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return core::fail(describe_errno(errno));
    return {};
}

core::Result<> remove_link(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0) return core::fail(describe_errno(errno));
    return {};
}

core::Result<> remove_empty_folder(const std::filesystem::path& path)
{
    if (::rmdir(path.c_str()) != 0) return core::fail(describe_errno(errno));
    return {};
}

core::Result<> flush_to_disk(std::span<const std::filesystem::path> files)
{
    // syncfs() writes out a whole file system at once, which for many files costs far less
    // than an fsync() of each; one call per file system that holds any of them. Files in
    // one folder lie on its file system, so each folder is looked at once.
    std::vector<dev_t> flushed;
    std::unordered_set<std::string> folders_seen;
    for (const std::filesystem::path& file : files) {
        if (!folders_seen.insert(file.parent_path().native()).second) continue;
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) return core::fail(describe_errno(errno));
        if (std::find(flushed.begin(), flushed.end(), info.st_dev) != flushed.end()) continue;
        const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
        Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) return core::fail(describe_errno(errno));
        if (::syncfs(fd.get()) != 0) return core::fail(describe_errno(errno));
        flushed.push_back(info.st_dev);
    }
    return {};
}

core::Result<> create_private_folder(const std::filesystem::path& path)
{
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (error) return core::fail(describe_errno(error.value()));
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return core::fail(describe_errno(errno));
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return core::fail(describe_errno(errno));
    if (!S_ISDIR(info.st_mode)) return core::fail(describe_errno(ENOTDIR));
    // A folder an earlier version made with the default mode; one of another user's is
    // left as it is.
    if (info.st_uid == ::getuid() && (info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return core::fail(describe_errno(errno));
    return {};
}

bool owned_by_current_user(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::filesystem::path temporary_directory()
{
    // TMPDIR counts only as an absolute path, as elsewhere in the XDG world.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] == '/')
        return tmpdir;
    return "/tmp";
}

} // namespace platform
