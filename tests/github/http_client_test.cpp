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

// Reads the body with read_body() as the download does; the bytes read and how it ended.
struct Drained {
    std::size_t bytes = 0;
    core::Result<std::size_t> last = std::size_t{0};
};

Drained drain_body(HttpClient& client)
{
    Drained drained;
    std::vector<char> buffer(65536);
    for (;;) {
        drained.last = client.read_body(buffer);
        if (!drained.last || *drained.last == 0) return drained;
        drained.bytes += *drained.last;
    }
}

// The limited body is counted as it arrives, whether its length is announced, chunked or
// ends with the connection, and an endless one is cut off too.
TEST(HttpClient, ABodyLongerThanAllowedIsCutOffAtTheLimit)
{
    for (const char* query : {"size=1001", "size=1001&length=none", "size=1001&length=close",
                              "size=1000000000000&length=close", "size=1000000000000&length=none"}) {
        const std::string url = https_url(std::string("/respond?") + query);
        SCOPED_TRACE(url);
        auto client = HttpClient::create(loopback_http());
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->get(url, {}, 1000));
        const Drained drained = drain_body(*client);
        ASSERT_FALSE(drained.last);
        EXPECT_LE(drained.bytes, 1000u);
        EXPECT_EQ(core::failure_text(drained.last.error()), "a resposta passa de 1000 bytes (" + url + ")");
    }
    // Exactly the limit is fine.
    auto client = HttpClient::create(loopback_http());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->get(https_url("/respond?size=1000&length=none"), {}, 1000));
    const Drained exact = drain_body(*client);
    ASSERT_TRUE(exact.last) << core::failure_text(exact.last.error());
    EXPECT_EQ(exact.bytes, 1000u);
}

// A server that sends a byte every 100 ms: each read is quick, the whole never ends.
TEST(HttpClient, TheWholeTransferHasOneDeadlineScaledByTheBodyAllowed)
{
    auto settings = loopback_http();
    settings.limits.low_speed_bytes_per_second = 0;
    settings.limits.transfer_base = std::chrono::milliseconds(500);
    settings.limits.transfer_bytes_per_second = 1000;
    // 500 ms and a second for each 1000 bytes allowed; a redirect's hop counts too.
    const std::string trickle = https_url("/respond?size=100000&trickle_ms=100");
    const std::string url = https_url("/respond?redirect=" + url_encode(trickle));
    auto client = HttpClient::create(settings);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->get(url, {}, 1000));
    const Drained drained = drain_body(*client);
    ASSERT_FALSE(drained.last);
    EXPECT_GT(drained.bytes, 0u);
    EXPECT_EQ(core::failure_text(drained.last.error()), "a transferencia nao terminou em 1500 ms (" + trickle + ")");

    // Read whole, without a body limit: only the base.
    settings.limits.transfer_base = std::chrono::milliseconds(700);
    settings.limits.whole_body = std::chrono::seconds(30);
    const auto whole = fetch(trickle, settings);
    ASSERT_FALSE(whole);
    EXPECT_EQ(failure(whole), "a transferencia nao terminou em 700 ms (" + trickle + ")");
}

TEST(HttpClient, ATransferSlowerThanTheMinimumRateFails)
{
    auto settings = loopback_http();
    settings.limits.transfer_base = std::chrono::seconds(60);
    settings.limits.low_speed_bytes_per_second = 1024;
    settings.limits.low_speed_window = std::chrono::seconds(1);
    const std::string url = https_url("/respond?size=100000&trickle_ms=200");
    auto client = HttpClient::create(settings);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->get(url, {}, 100000));
    const Drained drained = drain_body(*client);
    ASSERT_FALSE(drained.last);
    EXPECT_EQ(core::failure_text(drained.last.error()),
              "transferencia lenta demais: menos de 1024 bytes/s por 1 s (" + url + ")");
}

TEST(HttpClient, ARedirectFromHttpsToAnotherSchemeIsRefused)
{
    const std::string plain = test_support::http_url("/respond?body=plain");
    const std::string secure = https_url("/respond?body=secure");
    const std::string downgrade = https_url("/respond?redirect=" + url_encode(plain));
    const auto refused = fetch(downgrade);
    ASSERT_FALSE(refused);
    EXPECT_EQ(failure(refused), "redirecionamento de https para " + plain + " recusado (" + downgrade + ")");
    // Deeper in a chain too, and whatever the scheme's case.
    const std::string upper = "HTTP://127.0.0.1:" + std::to_string(loopback().plain_port) + "/respond?body=plain";
    const auto chained = fetch(https_url("/respond?redirect=" +
                                         url_encode(https_url("/respond?redirect=" + url_encode(upper)))));
    ASSERT_FALSE(chained);
    EXPECT_NE(failure(chained).find("redirecionamento de https para "), std::string::npos) << failure(chained);

    // Plain HTTP may go on to either.
    for (const std::string& target : {plain, secure}) {
        SCOPED_TRACE(target);
        const auto followed = fetch(test_support::http_url("/respond?redirect=" + url_encode(target)));
        ASSERT_TRUE(followed) << failure(followed);
        EXPECT_EQ(followed->head.url, target);
    }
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
