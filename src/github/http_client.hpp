#pragma once

#include "core/cancel.hpp"
#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace github {

// Time limits of one request. The defaults are the product's; tests pass shorter ones.
struct HttpLimits {
    // From sending the request until the status and headers of the final response
    // (after redirects) have arrived.
    std::chrono::milliseconds response_head{30'000};
    // Reading a whole body with read_whole_body().
    std::chrono::milliseconds whole_body{30'000};
    // One read_body() call on a streamed body.
    std::chrono::milliseconds each_read{30'000};
    // The whole request, redirects and body included: this much, plus a second for every
    // `transfer_bytes_per_second` bytes of the longest body the request allows, so a
    // big package on a slow line still gets through and a small one cannot be held open.
    std::chrono::milliseconds transfer_base{30'000};
    std::uint64_t transfer_bytes_per_second = 256 * 1024;
    // A transfer slower than this many bytes a second throughout `low_speed_window` fails,
    // whatever the deadline above still allows. 0 turns the check off.
    std::uint32_t low_speed_bytes_per_second = 1024;
    std::chrono::seconds low_speed_window{30};
};

// Reads an environment variable; nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy that the system's own settings name for a URL; nothing for a direct connection.
using SystemProxyLookup = std::function<std::optional<std::string>(std::string_view url)>;

struct HttpSettings {
    std::string user_agent;
    HttpLimits limits;
    // PEM root certificates to trust; empty means the roots built into the program.
    std::string ca_pem;
    // Where proxy variables are read; empty means the process environment.
    EnvironmentLookup environment;
    // Once cancelled, a waiting get() or read fails within about a tenth of a second.
    core::CancelToken cancel;
    // Asked when no proxy variable is set at all; empty asks nobody.
    SystemProxyLookup system_proxy = {};
};

// The status line and headers of the final response.
struct HttpResponseHead {
    int status = 0;
    std::string reason;
    std::string url; // where the final response came from, after redirects
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> content_length; // only when the response states an exact one

    // The first header of that name (case-insensitive), trimmed.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One HTTP/1.1 client for one request at a time: TLS 1.2 or later with certificates checked
// against the configured roots, at most 10 redirects and none from https to another scheme,
// a bounded body, one deadline for the whole transfer and a minimum rate, proxies from HTTPS_PROXY, HTTP_PROXY,
// ALL_PROXY and NO_PROXY (upper or lower case) or else from the system's settings, no
// compression, no cookies, no credentials.
// Failures are described with the address concerned. Use from one thread.
class HttpClient {
public:
    [[nodiscard]] static core::Result<HttpClient> create(HttpSettings settings);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends a GET with exactly `headers` ("Name: value") besides the ones HTTP requires,
    // follows redirects and returns once the final response's head has arrived. Any
    // status is a success here; the caller decides what an error status means.
    // A body longer than `max_body` bytes, as it arrives, ends the transfer and fails the
    // read ("a resposta passa de {} bytes"); the announced length is the caller's to judge,
    // from the head. The whole transfer must end within the deadline that `max_body`
    // scales (see HttpLimits). A redirect from https to another scheme fails here.
    [[nodiscard]] core::Result<HttpResponseHead> get(std::string_view url, std::span<const std::string> headers,
                                                     std::optional<std::uint64_t> max_body = std::nullopt);

    // Reads the next piece of the body into `buffer`; 0 means the body is complete. Fails
    // when the connection breaks, the body is shorter than announced or longer than
    // allowed, no data arrives within the `each_read` limit, or a transfer limit is hit.
    [[nodiscard]] core::Result<std::size_t> read_body(std::span<char> buffer);

    // The rest of the body, which must arrive within the `whole_body` limit. A body longer
    // than `at_most` bytes (announced or as it arrives) ends the transfer and fails, so
    // memory stays bounded whatever the server sends.
    [[nodiscard]] core::Result<std::string> read_whole_body(std::optional<std::size_t> at_most = std::nullopt);
    // The same, handed to `on_part` piece by piece as it arrives, and kept nowhere: for a
    // reader that takes the body as it comes. An exception from `on_part` ends the
    // transfer and is thrown on from here.
    [[nodiscard]] core::Result<> read_body_in_parts(const std::function<void(std::string_view part)>& on_part);

    struct Transfer;

private:
    explicit HttpClient(std::unique_ptr<Transfer> transfer);
    std::unique_ptr<Transfer> transfer_;
};

// The proxy that a request to `url` should go through according to the environment,
// or nothing. Lower-case names win over upper-case ones, as curl has it; NO_PROXY is
// applied per host by the transfer itself.
[[nodiscard]] std::optional<std::string> proxy_for(std::string_view url,
                                                   const EnvironmentLookup& environment);

// The proxy for `url`: the environment's when any proxy variable (HTTPS_PROXY, HTTP_PROXY,
// ALL_PROXY, in either case) is set, else what `system_proxy` says, if given. NO_PROXY does
// not count here: the transfer applies it to the proxy chosen, the system's included.
[[nodiscard]] std::optional<std::string> choose_proxy(std::string_view url, const EnvironmentLookup& environment,
                                                      const SystemProxyLookup& system_proxy);

// "Not Found" for 404, and so on; empty for codes without a standard phrase.
[[nodiscard]] std::string_view standard_reason(int status);

} // namespace github
