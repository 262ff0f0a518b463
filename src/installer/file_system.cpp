#include "installer/file_system.hpp"

#include "installer/update_job.hpp"

#include <system_error>

namespace installer {

platform::EntryType FileSystem::entry_type(const std::filesystem::path& path) { return platform::entry_type(path); }

core::Result<platform::FileIdentity> FileSystem::identity(const std::filesystem::path& path)
{
    return platform::file_identity(path);
}

core::Result<std::string> FileSystem::sha256(const std::filesystem::path& path) { return sha256_file(path); }

core::Result<std::string> FileSystem::read_link(const std::filesystem::path& path) { return platform::read_link(path); }

core::Result<std::string> FileSystem::read_file(const std::filesystem::path& path) { return platform::read_file(path); }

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

core::Result<> FileSystem::flush(std::span<const std::filesystem::path> files) { return platform::flush_to_disk(files); }

core::Result<> FileSystem::remove_all(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::remove_all(folder, error);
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
