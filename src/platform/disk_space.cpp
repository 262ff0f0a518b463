// The standard library asks each system the right way: statvfs's f_bavail on Linux,
// GetDiskFreeSpaceExW's bytes available to the caller on Windows.
#include "platform/disk_space.hpp"

#include <system_error>

namespace platform {

core::Result<std::uint64_t> free_space(const std::filesystem::path& folder)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (error) return core::fail(error.message());
    return static_cast<std::uint64_t>(space.available);
}

} // namespace platform
