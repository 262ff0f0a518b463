#pragma once

#include <span>

namespace app {

// The program's 128 x 128 PNG: the window's icon and the notification area's.
[[nodiscard]] std::span<const unsigned char> app_icon_png();

} // namespace app
