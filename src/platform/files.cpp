// What the file layer builds from its system-specific parts, the same on every system.
#include "platform/files.hpp"

#include <algorithm>
#include <string>

namespace platform {

core::Result<std::string> read_file(const std::filesystem::path& path)
{
    auto file = TRY(File::open_for_reading(path));
    std::string content;
    std::error_code ignored;
    if (const auto size = std::filesystem::file_size(path, ignored); !ignored)
        content.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        const std::size_t got = TRY(file.read(buffer));
        if (got == 0) break;
        content.append(buffer, got);
    }
    return content;
}

std::size_t remove_stale_replacements(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::filesystem::path::string_type prefix = target.filename().native() + std::filesystem::path(".tmp-").native();
    const std::filesystem::path::string_type own = std::filesystem::path(std::to_string(process_id())).native();
    std::size_t removed = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path::string_type name = it->path().filename().native();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const auto pid = name.substr(prefix.size());
        if (pid == own || !std::all_of(pid.begin(), pid.end(), [](auto c) { return c >= '0' && c <= '9'; })) continue;
        if (entry_type(it->path()) != EntryType::File) continue;
        if (remove_file(it->path())) ++removed;
    }
    return removed;
}

} // namespace platform
