#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

// Where one application keeps its per-user settings and its per-user data. On Windows
// both live under the roaming application-data folder, as "config" and "data" below
// vendor\product; on Linux they are vendor/product below the XDG config and data homes.
struct AppDirs {
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;
};

// Looks the folders up without creating anything. Fails, with the system's reason, when
// either of the user's base folders cannot be obtained. Any thread.
[[nodiscard]] core::Result<AppDirs> locate_app_dirs(std::string_view vendor,
                                                    std::string_view product);

} // namespace platform
