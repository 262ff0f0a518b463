#include "installer/entry_name.hpp"

#include <array>

namespace installer {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Whether Windows opens a device for a file of this name: the name up to its first dot,
// without the spaces that end it, is a device's name.
bool is_device_name(std::string_view part)
{
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> k_devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view device : k_devices)
        if (equal_ignoring_ascii_case(base, device)) return true;
    // COM and LPT with a digit, or with a superscript one, two or three (in UTF-8).
    for (const std::string_view port : {std::string_view("COM"), std::string_view("LPT")}) {
        if (base.size() < 4 || !equal_ignoring_ascii_case(base.substr(0, 3), port)) continue;
        const std::string_view number = base.substr(3);
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
        if (number == "\u00B9" || number == "\u00B2" || number == "\u00B3") return true;
    }
    return false;
}

} // namespace

bool is_safe_entry_name(std::string_view name)
{
    // An empty name would stand for the destination folder itself.
    if (name.empty()) return false;
    // Control characters (NUL among them) and the characters Windows keeps for patterns,
    // redirection and quoting: no file there can have such a name, so it is refused here
    // too, and a package installs alike on both systems.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
            std::string_view("<>?*|\"").find(c) != std::string_view::npos)
            return false;
    // A drive prefix ("C:", "C:a.js") or a stream of a file ("a.js:s", "a.js::$DATA").
    if (name.find(':') != std::string_view::npos) return false;
    if (is_separator(name[0])) return false;

    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            // Windows drops a trailing dot or space, so "a.js." would land on "a.js".
            if (part.back() == '.' || part.back() == ' ') return false;
            if (is_device_name(part)) return false;
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

} // namespace installer
