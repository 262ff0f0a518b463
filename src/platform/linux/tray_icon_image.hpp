#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::linux_impl {

// A decoded image in the two layouts the desktop's interfaces take.
struct IconImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Four bytes per pixel, alpha, red, green, blue (ARGB32 in network byte order).
    std::vector<std::uint8_t> argb;
    // Four bytes per pixel, red, green, blue, alpha, rows without padding.
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG; nothing when it cannot be decoded.
[[nodiscard]] std::optional<IconImage> decode_icon(std::span<const unsigned char> png);

} // namespace platform::linux_impl
