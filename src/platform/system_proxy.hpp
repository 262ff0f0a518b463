#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The proxy that the user set up in the system rather than in the environment.
namespace platform {

// The proxy the system's settings name for `url` ("http://host:port", "socks5://host:port"),
// or nothing for a direct connection or when there are no such settings. On Linux it asks
// the desktop portal's proxy resolver when one runs on the session bus (without starting
// one); on Windows it takes WinHTTP's settings of the current user, running an automatic
// configuration script or auto-detection where they say so. Waits a few seconds at most.
// Any thread.
[[nodiscard]] std::optional<std::string> system_proxy_for(std::string_view url);

// Of the proxy addresses a resolver returns for one address, in its order of preference,
// the first that the HTTP client can use; nothing when a direct connection comes first or
// none is usable. "direct://" is a direct connection; http, https, socks4, socks4a, socks5
// and socks5h addresses are usable; others are passed over.
[[nodiscard]] std::optional<std::string> first_usable_proxy(std::span<const std::string> candidates);

// The proxy for `url` in a Windows proxy list ("host:port", or "http=host:port;https=..."
// with entries separated by ";" or white space), unless `bypass` (";"-separated host
// patterns with "*" wildcards, "<local>" for names without a dot) names the URL's host.
// A bare entry serves every scheme; "socks=" entries are SOCKS 4. Nothing when no entry
// serves the URL's scheme.
[[nodiscard]] std::optional<std::string> proxy_from_windows_list(std::string_view url, std::string_view list,
                                                                 std::string_view bypass);

} // namespace platform
