#include "platform/open_external.hpp"

namespace platform {

bool is_web_address(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    constexpr std::size_t k_longest = 2048;
    if (url.size() <= scheme.size() || url.size() > k_longest) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Spaces and quotes could split the address where a launcher quotes it again; a
        // backslash turns into a path separator on Windows.
        if (byte <= 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '\\' || c == '`') return false;
    }
    // A host must follow: "https:///etc/passwd" or "https://?x" name none.
    const std::string_view rest = url.substr(scheme.size());
    const std::size_t host_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, host_end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const std::size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']') == std::string_view::npos)
        authority = authority.substr(0, colon);
    return !authority.empty();
}

} // namespace platform
