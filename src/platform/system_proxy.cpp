// The parts of the system proxy lookup that read text, the same on every system.
#include "platform/system_proxy.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace platform {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        const std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Scheme (lower case) and host (lower case, without user, port or brackets) of a URL.
std::pair<std::string, std::string> scheme_and_host(std::string_view url)
{
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos) return {};
    const std::string scheme = lower(url.substr(0, separator));
    std::string_view authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') - 1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return {scheme, lower(host)};
}

// "*" matches any run of characters; everything else itself, without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool bypassed(const std::string& host, std::string_view bypass)
{
    for (std::string_view entry : split(bypass, "; \t\r\n")) {
        const std::string pattern = lower(entry);
        if (pattern == "<local>") {
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
            continue;
        }
        // A pattern may name a scheme or a port; the host is what it is about.
        std::string_view bare = pattern;
        if (const std::size_t scheme = bare.find("://"); scheme != std::string_view::npos) bare.remove_prefix(scheme + 3);
        if (bare.starts_with('[')) {
            bare = bare.substr(1, bare.find(']') - 1);
        } else if (const std::size_t colon = bare.find(':');
                   colon != std::string_view::npos && bare.find(':', colon + 1) == std::string_view::npos) {
            bare = bare.substr(0, colon);
        }
        if (wildcard_match(bare, host)) return true;
    }
    return false;
}

} // namespace

std::optional<std::string> first_usable_proxy(std::span<const std::string> candidates)
{
    static constexpr std::array<std::string_view, 6> usable = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    for (const std::string& candidate : candidates) {
        const std::size_t separator = candidate.find("://");
        if (separator == std::string::npos) continue;
        const std::string scheme = lower(std::string_view(candidate).substr(0, separator));
        if (scheme == "direct") return std::nullopt;
        if (candidate.size() == separator + 3) continue;
        if (std::find(usable.begin(), usable.end(), scheme) != usable.end()) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> proxy_from_windows_list(std::string_view url, std::string_view list, std::string_view bypass)
{
    const auto [scheme, host] = scheme_and_host(url);
    if (scheme.empty() || bypassed(host, bypass)) return std::nullopt;

    std::optional<std::string> bare;
    std::optional<std::string> socks;
    for (std::string_view entry : split(list, "; \t\r\n")) {
        std::string for_scheme;
        if (const std::size_t equals = entry.find('='); equals != std::string_view::npos) {
            for_scheme = lower(entry.substr(0, equals));
            entry.remove_prefix(equals + 1);
        }
        if (entry.empty()) continue;
        std::string address(entry);
        if (for_scheme == "socks") {
            if (address.find("://") == std::string::npos) address = "socks4://" + address;
        } else if (address.find("://") == std::string::npos) {
            address = "http://" + address;
        }
        // The scheme's own entry wins over a bare one; SOCKS serves when nothing else does.
        if (for_scheme == scheme) return address;
        if (for_scheme.empty() && !bare) bare = address;
        if (for_scheme == "socks" && !socks) socks = address;
    }
    return bare ? bare : socks;
}

} // namespace platform
