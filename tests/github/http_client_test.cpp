#include "github/http_client.hpp"

#include "github/release.hpp"
#include "support/loopback.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using github::HttpClient;
using test_support::https_url;
using test_support::loopback;
using test_support::loopback_http;
using test_support::url_encode;

struct Fetched {
    github::HttpResponseHead head;
    std::string body;
};

core::Result<Fetched> fetch(const std::string& url, github::HttpSettings settings = loopback_http(),
                            std::span<const std::string> headers = {})
{
    auto client = HttpClient::create(std::move(settings));
    if (!client) return core::fail(std::move(client.error()));
    auto head = client->get(url, headers);
    if (!head) return core::fail(std::move(head.error()));
    auto body = client->read_whole_body();
    if (!body) return core::fail(std::move(body.error()));
    return Fetched{std::move(*head), std::move(*body)};
}

std::string failure(const core::Result<Fetched>& result)
{
    return result ? "(no failure)" : core::failure_text(result.error());
}

TEST(HttpClient, TheReleaseQuerySendsExactlyItsHeaders)
{
    const auto headers = github::release_request_headers("veltrano-extension-updater");
    const auto echoed = fetch(https_url("/echo"), loopback_http(), headers);
    ASSERT_TRUE(echoed) << failure(echoed);
    const std::string expected = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(loopback().tls_port) +
                                 "\r\nAccept: application/vnd.github+json\r\nUser-Agent: "
                                 "veltrano-extension-updater\r\n\r\n";
    EXPECT_EQ(echoed->body, expected);

    // Without headers of its own, the client still names itself and asks for nothing more.
    const auto plain = fetch(https_url("/echo"));
    ASSERT_TRUE(plain) << failure(plain);
    EXPECT_NE(plain->body.find("\r\nUser-Agent: veltrano-extension-updater\r\n"), std::string::npos);
    for (const char* absent : {"Accept-Encoding", "Authorization", "Cookie", "Proxy-"})
        EXPECT_EQ(plain->body.find(absent), std::string::npos) << absent;
}

TEST(HttpClient, FollowsRedirectsToAnotherHostUpToTen)
{
    const std::string target = "https://localhost:" + std::to_string(loopback().tls_port) + "/respond?body=arrived";
    std::string url = target;
    for (int hop = 0; hop < 10; ++hop) url = https_url("/respond?redirect=" + url_encode(url));

    const auto ten = fetch(url);
    ASSERT_TRUE(ten) << failure(ten);
    EXPECT_EQ(ten->head.status, 200);
    EXPECT_EQ(ten->body, "arrived");
    EXPECT_EQ(ten->head.url, target);

    const auto eleven = fetch(https_url("/respond?redirect=" + url_encode(url)));
    ASSERT_FALSE(eleven);
    EXPECT_NE(failure(eleven).find("too many redirects"), std::string::npos) << failure(eleven);
}

TEST(HttpClient, ReportsStatusReasonAndLength)
{
    const auto not_found = fetch(https_url("/respond?status=404&body=gone"));
    ASSERT_TRUE(not_found) << failure(not_found);
    EXPECT_EQ(not_found->head.status, 404);
    EXPECT_EQ(not_found->head.reason, "Not Found");
    EXPECT_EQ(not_found->head.content_length, 4u);

    const auto headers = fetch(https_url("/respond?status=429&reason=Slow%20Down&header=" +
                                         url_encode("Retry-After: 60")));
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->head.reason, "Slow Down");
    EXPECT_EQ(headers->head.header("retry-after"), "60");

    // A body that ends with the connection, over TLS and over plain HTTP. Under wine,
    // Schannel reports the server's close_notify as a receive failure, so the TLS case runs
    // on Linux only.
    std::vector<std::string> urls = {https_url("/respond?size=100000&length=none"),
                                     test_support::http_url("/respond?size=100000&length=close")};
#ifndef _WIN32
    urls.push_back(https_url("/respond?size=100000&length=close"));
#endif
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const auto streamed = fetch(url);
        ASSERT_TRUE(streamed) << failure(streamed);
        EXPECT_EQ(streamed->head.content_length, std::nullopt);
        ASSERT_EQ(streamed->body.size(), 100000u);
        for (std::size_t i = 0; i < streamed->body.size(); i += 997)
            ASSERT_EQ(streamed->body[i], test_support::pattern_byte(i));
    }
}

// Bodies several times the size at which the client pauses its transfer, read whole and
// read in pieces of uneven sizes, arrive complete and in order.
TEST(HttpClient, LargeBodiesArriveWholeAndInOrder)
{
    static constexpr std::size_t size = 3'000'017;
    const auto expect_pattern = [](std::string_view body) {
        ASSERT_EQ(body.size(), size);
        for (std::size_t i = 0; i < body.size(); ++i)
            ASSERT_EQ(body[i], test_support::pattern_byte(i)) << "at offset " << i;
    };
    for (const char* length : {"", "&length=none"}) {
        const std::string url = https_url("/respond?size=" + std::to_string(size) + length);
        SCOPED_TRACE(url);
        const auto whole = fetch(url);
        ASSERT_TRUE(whole) << failure(whole);
        expect_pattern(whole->body);

        auto client = HttpClient::create(loopback_http());
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->get(url, {}));
        std::string streamed;
        std::vector<char> buffer(300'007);
        for (std::size_t piece = 0;; ++piece) {
            const std::size_t want = piece % 3 == 0 ? 1 : piece % 3 == 1 ? 4'093 : buffer.size();
            const auto read = client->read_body(std::span(buffer).first(want));
            ASSERT_TRUE(read) << core::failure_text(read.error());
            if (*read == 0) break;
            streamed.append(buffer.data(), *read);
        }
        expect_pattern(streamed);
    }
}

TEST(HttpClient, AFailureOfThePartReaderEndsTheTransferAndIsThrownOn)
{
    // Thrown from libcurl's write callback, it must not unwind through libcurl.
    struct Refused {};
    auto client = HttpClient::create(loopback_http());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->get(https_url("/respond?size=3000017"), {}));
    int parts = 0;
    EXPECT_THROW((void)client->read_body_in_parts([&](std::string_view) {
        if (++parts == 2) throw Refused{};
    }),
                 Refused);
    EXPECT_EQ(parts, 2);
}

TEST(HttpClient, ABodyShorterThanAnnouncedIsAFailure)
{
    const auto cut = fetch(https_url("/respond?size=1000&length=5000"));
    ASSERT_FALSE(cut);
    EXPECT_NE(failure(cut).find(https_url("/respond?size=1000&length=5000")), std::string::npos) << failure(cut);
}

TEST(HttpClient, TimeLimitsApply)
{
    auto settings = loopback_http();
    settings.limits = {.response_head = std::chrono::milliseconds(300),
                       .whole_body = std::chrono::milliseconds(300),
                       .each_read = std::chrono::milliseconds(300)};

    const auto slow_head = fetch(https_url("/respond?stall_head_ms=5000&body=x"), settings);
    ASSERT_FALSE(slow_head);
    EXPECT_NE(failure(slow_head).find("no response within 300 ms"), std::string::npos) << failure(slow_head);

    const auto slow_body = fetch(https_url("/respond?size=200000&stall_after=1000&stall_ms=5000"), settings);
    ASSERT_FALSE(slow_body);
    EXPECT_NE(failure(slow_body).find("did not arrive within 300 ms"), std::string::npos) << failure(slow_body);

    // A streamed body: each read has its own limit.
    auto client = HttpClient::create(settings);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->get(https_url("/respond?size=200000&stall_after=1000&stall_ms=5000"), {}));
    std::vector<char> buffer(65536);
    core::Result<std::size_t> read = std::size_t{1};
    std::size_t total = 0;
    while (read && *read > 0) {
        read = client->read_body(buffer);
        if (read) total += *read;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(total, 1000u);
    EXPECT_NE(core::failure_text(read.error()).find("no data within 300 ms"), std::string::npos);
}

TEST(HttpClient, CertificatesAreChecked)
{
    const auto at = [](std::uint16_t port) {
        return "https://127.0.0.1:" + std::to_string(port) + "/respond?body=x";
    };
    const auto wrong_host = fetch("https://localhost:" + std::to_string(loopback().wrong_host_port) + "/respond?body=x");
    EXPECT_FALSE(wrong_host);
    EXPECT_FALSE(fetch(at(loopback().unknown_ca_port)));
    // The roots built into the program do not know the test CA either.
    auto built_in = loopback_http();
    built_in.ca_pem.clear();
    EXPECT_FALSE(fetch(at(loopback().tls_port), built_in));
    EXPECT_TRUE(fetch(at(loopback().tls_port)));
}

TEST(HttpClient, EveryProxyVariableIsHonoured)
{
    const std::string proxy = "http://127.0.0.1:" + std::to_string(loopback().proxy_port);
    // proxied.invalid does not resolve: only the proxy can reach it.
    const std::string https_target = "https://proxied.invalid:" + std::to_string(loopback().tls_port) + "/respond?body=via";
    const std::string http_target = "http://proxied.invalid:" + std::to_string(loopback().plain_port) + "/respond?body=via";
    const struct {
        const char* name;
        const std::string& url;
    } cases[] = {
        {"https_proxy", https_target}, {"HTTPS_PROXY", https_target}, {"http_proxy", http_target},
        {"HTTP_PROXY", http_target},   {"all_proxy", https_target},   {"ALL_PROXY", http_target},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = loopback_http();
        settings.environment = [&](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == c.name) return proxy;
            return std::nullopt;
        };
        const auto fetched = fetch(c.url, settings);
        ASSERT_TRUE(fetched) << failure(fetched);
        EXPECT_EQ(fetched->body, "via");
    }

    // NO_PROXY (either case) sends matching hosts around a proxy that would fail.
    for (const char* no_proxy : {"no_proxy", "NO_PROXY"}) {
        SCOPED_TRACE(no_proxy);
        auto settings = loopback_http();
        settings.environment = [&](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "HTTPS_PROXY") return "http://127.0.0.1:9";
            if (std::string_view(name) == no_proxy) return "example.org,127.0.0.1";
            return std::nullopt;
        };
        const auto direct = fetch(https_url("/respond?body=direct"), settings);
        ASSERT_TRUE(direct) << failure(direct);
        EXPECT_EQ(direct->body, "direct");
    }

    // NO_PROXY alone leaves the proxy to the system, and still sends matching hosts
    // around it; a host it does not match goes through the system's proxy.
    for (const bool matching : {true, false}) {
        SCOPED_TRACE(matching ? "matching host" : "other host");
        auto settings = loopback_http();
        settings.environment = [&](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "NO_PROXY") return matching ? "127.0.0.1" : "example.org";
            return std::nullopt;
        };
        bool asked = false;
        settings.system_proxy = [&](std::string_view) -> std::optional<std::string> {
            asked = true;
            return "http://127.0.0.1:9";
        };
        const auto fetched = fetch(https_url("/respond?body=direct"), settings);
        EXPECT_TRUE(asked);
        if (matching) {
            ASSERT_TRUE(fetched) << failure(fetched);
            EXPECT_EQ(fetched->body, "direct");
        } else {
            EXPECT_FALSE(fetched);
        }
    }
}

TEST(HttpClient, ConnectionFailuresNameTheAddress)
{
    const auto refused = fetch("https://127.0.0.1:9/nothing-listens");
    ASSERT_FALSE(refused);
    EXPECT_NE(failure(refused).find("(https://127.0.0.1:9/nothing-listens)"), std::string::npos) << failure(refused);
}

} // namespace
