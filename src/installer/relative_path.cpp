#include "installer/extract.hpp"

#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"

namespace installer {

using i18n::Context;

core::Result<std::filesystem::path> join_relative(const std::filesystem::path& base, std::string_view relative)
{
    std::filesystem::path joined = base;
    std::string_view rest = relative;
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        const std::filesystem::path level = core::path_from_utf8(part);
        // Besides the plain rules, a part must stay one level: on Windows "C:" or a name
        // with a drive would replace the whole path, and a NUL would cut it short.
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos || level.has_root_path() ||
            level.filename() != level)
            return core::fail(i18n::context(Context::unsafe_relative_path, relative));
        joined /= level;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return joined;
}

} // namespace installer
