#include "platform/linux/tray_icon_image.hpp"

#include <stb_image.h>

#include <limits>
#include <memory>

namespace platform::linux_impl {

std::optional<IconImage> decode_icon(std::span<const unsigned char> png)
{
    if (png.empty() || png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!pixels || width <= 0 || height <= 0) return std::nullopt;

    IconImage image;
    image.width = width;
    image.height = height;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    image.rgba.assign(pixels.get(), pixels.get() + bytes);
    image.argb.resize(bytes);
    for (std::size_t at = 0; at < bytes; at += 4) {
        image.argb[at] = image.rgba[at + 3];
        image.argb[at + 1] = image.rgba[at];
        image.argb[at + 2] = image.rgba[at + 1];
        image.argb[at + 3] = image.rgba[at + 2];
    }
    return image;
}

} // namespace platform::linux_impl
