#pragma once

#include "github/http_client.hpp"
#include "support/test_server.hpp"

#include <string>
#include <string_view>

namespace test_support {

// The loopback servers of this test run. On Linux they run inside the test process; under
// wine they are the ones scripts/test started natively, named by VEU_TEST_SERVER
// ("host plain tls wrong_host unknown_ca proxy") and VEU_TEST_SERVER_CA (a PEM file).
[[nodiscard]] const ServerAddress& loopback();

// Settings for a client of the loopback servers: our user agent, the run's CA, short
// limits and an environment without proxies.
[[nodiscard]] github::HttpSettings loopback_http();

[[nodiscard]] std::string https_url(std::string_view path_and_query);
[[nodiscard]] std::string http_url(std::string_view path_and_query);

// Percent-encodes everything but unreserved characters, for /respond parameters.
[[nodiscard]] std::string url_encode(std::string_view text);

} // namespace test_support
