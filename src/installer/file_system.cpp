#include "installer/file_system.hpp"

#include "installer/update_job.hpp"
#include "platform/files.hpp"

#include <system_error>

namespace installer {

core::Result<> FileSystem::create_directories(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return core::fail(error.message());
    return {};
}

core::Result<> FileSystem::copy_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return platform::copy_file(from, to);
}

core::Result<> FileSystem::remove_file(const std::filesystem::path& path)
{
    return platform::remove_file(path);
}

core::Result<std::string> FileSystem::sha256(const std::filesystem::path& path)
{
    return sha256_file(path);
}

FileSystem& real_file_system()
{
    // Stateless, so one shared instance serves every thread.
    static FileSystem instance;
    return instance;
}

} // namespace installer
