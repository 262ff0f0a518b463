#pragma once

#include "core/error.hpp"
#include "platform/app_dirs.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_impl {

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The XDG base directory rules: $XDG_CONFIG_HOME (or $HOME/.config) and $XDG_DATA_HOME
// (or $HOME/.local/share), where only absolute paths count.
[[nodiscard]] core::Result<AppDirs> xdg_app_dirs(const EnvLookup& env, std::string_view vendor,
                                                 std::string_view product);

} // namespace platform::linux_impl
