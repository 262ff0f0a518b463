#pragma once

#include "core/error.hpp"
#include "platform/app_dirs.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_impl {

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// One XDG base folder: `variable` when it holds an absolute path, else `below_home` under
// an absolute $HOME ("XDG_CONFIG_HOME" and ".config", say).
[[nodiscard]] core::Result<std::filesystem::path> xdg_base_dir(const EnvLookup& env, const char* variable,
                                                               const char* below_home);

// The XDG base directory rules: $XDG_CONFIG_HOME (or $HOME/.config) and $XDG_DATA_HOME
// (or $HOME/.local/share), where only absolute paths count.
[[nodiscard]] core::Result<AppDirs> xdg_app_dirs(const EnvLookup& env, std::string_view vendor,
                                                 std::string_view product);

} // namespace platform::linux_impl
