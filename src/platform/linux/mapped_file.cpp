#include "platform/mapped_file.hpp"

#include "platform/linux/system_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

core::Result<MappedFile> MappedFile::open(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::fail(linux_impl::describe_errno(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return core::fail(linux_impl::describe_errno(error));
    }
    if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
        ::close(fd);
        return core::fail(S_ISREG(status.st_mode) ? "the file is empty" : "not a regular file");
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    // The mapping keeps the file open.
    ::close(fd);
    if (data == MAP_FAILED) return core::fail(linux_impl::describe_errno(error));
    return MappedFile(static_cast<const char*>(data), size);
}

void MappedFile::unmap()
{
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() { unmap(); }

} // namespace platform
