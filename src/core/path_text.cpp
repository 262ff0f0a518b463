/*
 * Converts between std::filesystem::path and UTF-8 by handing the path's native string to a helper
 * overloaded on std::string and std::wstring. Byte strings are checked, repaired or copied
 * directly, while wide ones pass through the UTF-16 converters of core/unicode.hpp.
 */
#include "core/path_text.hpp"

#include "core/unicode.hpp"

#include <type_traits>

namespace core {

namespace {

// Native path strings are bytes on POSIX systems and UTF-16 in wchar_t on Windows; one
// overload for each, so that both compile everywhere and the path type picks.
static_assert(sizeof(wchar_t) == sizeof(char16_t) ||
              !std::is_same_v<std::filesystem::path::value_type, wchar_t>);

[[maybe_unused]] std::u16string_view as_utf16(const std::wstring& native)
{
    // The view borrows the buffer of `native` and must not outlive it. The static_assert above
    // guarantees equal unit sizes wherever paths are wide.
    return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}

[[maybe_unused]] std::string display_native(const std::string& native) { return lossy_utf8(native); }
[[maybe_unused]] std::string display_native(const std::wstring& native)
{
    return utf16_to_utf8_lossy(as_utf16(native));
}

[[maybe_unused]] std::optional<std::string> utf8_native(const std::string& native)
{
    if (!is_valid_utf8(native)) return std::nullopt;
    return native;
}
[[maybe_unused]] std::optional<std::string> utf8_native(const std::wstring& native)
{
    return utf16_to_utf8(as_utf16(native));
}

// Malformed bytes are copied unchanged here, whereas the wide overload turns them into U+FFFD.
[[maybe_unused]] void assign_utf8(std::string& native, std::string_view text) { native.assign(text); }
[[maybe_unused]] void assign_utf8(std::wstring& native, std::string_view text)
{
    const std::u16string wide = utf8_to_utf16_lossy(text);
    // Each char16_t becomes one wchar_t, so a surrogate pair stays two units.
    native.assign(wide.begin(), wide.end());
}

} // namespace

std::string display(const std::filesystem::path& path) { return display_native(path.native()); }

std::optional<std::string> utf8_of(const std::filesystem::path& path)
{
    return utf8_native(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text)
{
    std::filesystem::path::string_type native;
    assign_utf8(native, text);
    return native;
}

} // namespace core
