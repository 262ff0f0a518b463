#include "platform/app_dirs.hpp"
#include "platform/environment.hpp"
#include "platform/linux/xdg.hpp"


namespace platform {

namespace linux_impl {

// An XDG variable counts only when it holds an absolute path; else the fallback below HOME.
core::Result<std::filesystem::path> xdg_base_dir(const EnvLookup& env, const char* variable,
                                             const char* below_home)
{
    if (const auto value = env(variable); value && !value->empty() && value->front() == '/')
        return std::filesystem::path(*value);
    const auto home = env("HOME");
    if (!home || home->empty() || home->front() != '/')
        return core::fail(std::string(variable) + " and HOME are not set to absolute paths");
    return std::filesystem::path(*home) / below_home;
}

core::Result<AppDirs> xdg_app_dirs(const EnvLookup& env, std::string_view vendor,
                                   std::string_view product)
{
    const auto config_home = TRY(xdg_base_dir(env, "XDG_CONFIG_HOME", ".config"));
    const auto data_home = TRY(xdg_base_dir(env, "XDG_DATA_HOME", ".local/share"));
    return AppDirs{
        .config_dir = config_home / vendor / product,
        .data_dir = data_home / vendor / product,
    };
}

} // namespace linux_impl

core::Result<AppDirs> locate_app_dirs(std::string_view vendor, std::string_view product)
{
    return linux_impl::xdg_app_dirs(environment_variable, vendor, product);
}

} // namespace platform
