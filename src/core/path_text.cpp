#include "core/path_text.hpp"

#include "core/unicode.hpp"

#include <type_traits>

namespace core {

namespace {

using NativeChar = std::filesystem::path::value_type;
constexpr bool k_wide_paths = std::is_same_v<NativeChar, wchar_t>;

// Windows paths are UTF-16 in wchar_t; std::u16string_view over the same units.
std::u16string_view as_utf16(const std::filesystem::path::string_type& native)
{
    static_assert(!k_wide_paths || sizeof(wchar_t) == sizeof(char16_t));
    return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}

} // namespace

std::string display(const std::filesystem::path& path)
{
    if constexpr (k_wide_paths)
        return utf16_to_utf8_lossy(as_utf16(path.native()));
    else
        return lossy_utf8(path.native());
}

std::optional<std::string> utf8_of(const std::filesystem::path& path)
{
    if constexpr (k_wide_paths) {
        return utf16_to_utf8(as_utf16(path.native()));
    } else {
        if (!is_valid_utf8(path.native())) return std::nullopt;
        return path.native();
    }
}

std::filesystem::path path_from_utf8(std::string_view text)
{
    if constexpr (k_wide_paths) {
        const std::u16string wide = utf8_to_utf16_lossy(text);
        return std::filesystem::path::string_type(wide.begin(), wide.end());
    } else {
        return std::filesystem::path::string_type(text);
    }
}

} // namespace core
