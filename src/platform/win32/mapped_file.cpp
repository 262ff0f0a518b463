#include "platform/mapped_file.hpp"

#include "platform/win32/system_error.hpp"

#include <utility>
#include <windows.h>

namespace platform {

core::Result<MappedFile> MappedFile::open(const std::filesystem::path& path)
{
    // Others may read it, rename or delete it; a mapped file cannot be shortened meanwhile.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return core::fail(win32_impl::describe_last_error());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        const auto error = ::GetLastError();
        ::CloseHandle(file);
        return core::fail(win32_impl::describe_error(error));
    }
    if (size.QuadPart <= 0) {
        ::CloseHandle(file);
        return core::fail("the file is empty");
    }
    const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const auto mapping_error = ::GetLastError();
    ::CloseHandle(file);
    if (mapping == nullptr) return core::fail(win32_impl::describe_error(mapping_error));
    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const auto view_error = ::GetLastError();
    // The view keeps the mapping and the file.
    ::CloseHandle(mapping);
    if (view == nullptr) return core::fail(win32_impl::describe_error(view_error));
    return MappedFile(static_cast<const char*>(view), static_cast<std::size_t>(size.QuadPart));
}

void MappedFile::unmap()
{
    if (data_ != nullptr) ::UnmapViewOfFile(data_);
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
