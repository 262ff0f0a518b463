#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <filesystem>
#include <span>

namespace platform {

// A whole file mapped read-only into memory: only the pages that are read are loaded, and
// they are the system's file cache rather than a copy of our own. A file that another
// program shortens while it is mapped cannot be read past its new end (on Linux such a read
// ends the process), so map only files that are replaced rather than rewritten, such as
// installed fonts, and only for as long as they are read.
class MappedFile {
public:
    // Maps an existing regular file; an empty file fails, as there is nothing to map.
    [[nodiscard]] static core::Result<MappedFile> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    [[nodiscard]] std::span<const char> bytes() const { return {data_, size_}; }

private:
    MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
    void unmap();
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
