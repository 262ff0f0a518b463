#include "installer/entry_name.hpp"

namespace installer {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

bool is_safe_entry_name(std::string_view name)
{
    // An empty name would stand for the destination folder itself.
    if (name.empty()) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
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
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

} // namespace installer
