// What the file layer builds from its system-specific parts, the same on every system.
#include "platform/files.hpp"

namespace platform {

core::Result<std::string> read_file(const std::filesystem::path& path)
{
    auto file = File::open_for_reading(path);
    if (!file) return core::fail(std::move(file.error()));
    std::string content;
    std::error_code ignored;
    if (const auto size = std::filesystem::file_size(path, ignored); !ignored)
        content.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        auto got = file->read(buffer);
        if (!got) return core::fail(std::move(got.error()));
        if (*got == 0) break;
        content.append(buffer, *got);
    }
    return content;
}

} // namespace platform
