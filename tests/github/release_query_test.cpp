/*
 * Runs the release query end to end against a local test server that answers as its query string
 * asks: status, headers, body, size or redirect. A helper turns such a query into a release
 * source, so a case describes the answer it wants and needs no server of its own. The tests
 * compare the release info on success and parts of the failure text otherwise, including the cap
 * on the answer's size and the hint about rate limits. The last test runs the installer's wrapper,
 * which passes the outcome through a channel.
 */
#include "github/release.hpp"

#include "installer/update_job.hpp"
#include "support/loopback.hpp"

#include <gtest/gtest.h>

namespace {

using test_support::https_url;
using test_support::url_encode;

// The query becomes part of the endpoint as it is, so values in it must already be URL-encoded.
// The asset name is fixed to extension.zip, which the answers must offer to succeed.
github::ReleaseSource source_answering(const std::string& query)
{
    return {https_url("/respond?" + query), "extension.zip", test_support::loopback_http()};
}

// Both values are encoded because an & in the JSON would otherwise end the body parameter.
std::string json_answer(const std::string& json) { return "header=" + url_encode("Content-Type: application/json") + "&body=" + url_encode(json); }

std::string failure_of(const github::ReleaseSource& source)
{
    const auto release = github::fetch_latest_release(source);
    // An unexpected success turns into a text that no expected start matches, so the comparison
    // fails instead of reading an error that is not there.
    return release ? "(no failure)" : core::failure_text(release.error());
}

TEST(FetchLatestRelease, BuildsTheReleaseInfo)
{
    // The signature of source.zip stands before the right one, so taking the first .minisig would
    // fail. There is no body member, hence the empty notes below.
    const std::string json = R"({"tag_name": " v2.0.0 ", "name": "x", "assets": [
        {"name": "source.zip", "browser_download_url": "https://dl/source.zip", "size": 1},
        {"name": "source.zip.minisig", "browser_download_url": "https://dl/source.zip.minisig"},
        {"name": "extension.zip", "browser_download_url": "https://dl/extension.zip", "size": 3000000,
         "digest": "sha256:abc"},
        {"name": "extension.zip.minisig", "browser_download_url": "https://dl/extension.zip.minisig"}]})";
    const auto release = github::fetch_latest_release(source_answering(json_answer(json)));
    ASSERT_TRUE(release) << core::failure_text(release.error());
    EXPECT_EQ(release->version, "2.0.0");
    EXPECT_EQ(release->parsed_version, (github::SemanticVersion{2, 0, 0, "", ""}));
    EXPECT_EQ(release->asset_name, "extension.zip");
    EXPECT_EQ(release->download_url, "https://dl/extension.zip");
    EXPECT_EQ(release->asset_size, 3000000u);
    EXPECT_EQ(release->digest, "sha256:abc");
    EXPECT_EQ(release->notes, std::nullopt);
    // The signature's comment names the tag as the release does, not the canonical version.
    EXPECT_EQ(release->tag, " v2.0.0 ");
    EXPECT_EQ(release->signature_url, "https://dl/extension.zip.minisig");
}

TEST(FetchLatestRelease, EachFailureHasItsContext)
{
    const std::string good_assets = R"("assets": [{"name": "extension.zip", "browser_download_url": "u"}])";
    struct Case {
        std::string name;
        github::ReleaseSource source;
        std::string start; // expected start of the failure text
    };
    auto no_endpoint = source_answering("");
    // White space alone, the ideographic space U+3000 included, counts as no endpoint.
    no_endpoint.endpoint = " \t\u3000";
    auto refused = source_answering("");
    refused.endpoint = "https://127.0.0.1:9/repos/x/y/releases/latest";
    // The cap is 8 * 1024 * 1024 = 8388608 bytes: an answer of exactly that size reaches the JSON
    // decoder, one byte more is refused. The row that is cut short announces 1000 bytes and sends
    // 100. The tag is judged before the assets, so with both at fault the version failure is the
    // one reported.
    const Case cases[] = {
        {"no endpoint", no_endpoint, "fonte de atualizacao nao configurada"},
        {"connection refused", refused, "falha ao consultar o GitHub: "},
        {"not found", source_answering("status=404&body=x"),
         "GitHub respondeu com erro: HTTP 404 Not Found (" + https_url("/respond?status=404&body=x") + ")"},
        {"server error", source_answering("status=500"), "GitHub respondeu com erro: HTTP 500 Internal Server Error"},
        {"not JSON", source_answering("body=%3Chtml%3E"), "resposta do GitHub invalida: parse error at line 1, column 1"},
        {"wrong shape", source_answering(json_answer(R"({"tag_name": 5, "assets": []})")),
         "resposta do GitHub invalida: member \"tag_name\": expected a string"},
        {"cut short", source_answering("size=100&length=1000"), "resposta do GitHub invalida: "},
        // Longer than the cap: refused from the announced length, or while it arrives
        // without one, the transfer ended rather than the answer kept.
        // Read whole and decoded (the server's pattern is no JSON: it holds NULs).
        {"as long as the cap", source_answering("size=8388608&length=none"), "resposta do GitHub invalida: NUL character"},
        {"announced too long", source_answering("size=8388609"),
         "resposta do GitHub invalida: a resposta passa de 8388608 bytes ("},
        {"arriving too long", source_answering("size=20000000&length=none"),
         "resposta do GitHub invalida: a resposta passa de 8388608 bytes ("},
        // A gibibyte that is not announced: cut off at the cap, the rest never sent.
        {"a gibibyte", source_answering("size=1073741824&length=none"),
         "resposta do GitHub invalida: a resposta passa de 8388608 bytes (" + https_url("/respond?size=1073741824&length=none") + ")"},
        {"redirected to plain http", source_answering("redirect=" + url_encode(test_support::http_url("/respond?body=x"))),
         "falha ao consultar o GitHub: redirecionamento de https para " + test_support::http_url("/respond?body=x") + " recusado ("},
        {"tag not a version", source_answering(json_answer(R"({"tag_name": "latest", )" + good_assets + "}")),
         "versao semver invalida: latest: unexpected character 'l' while parsing major version number"},
        {"bad tag wins over bad assets", source_answering(json_answer(R"({"tag_name": "latest", "assets": []})")),
         "versao semver invalida: latest"},
        {"asset missing", source_answering(json_answer(R"({"tag_name": "1.0.0", "assets": [{"name": "Extension.zip", "browser_download_url": "u"}]})")),
         "asset nao encontrado: extension.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = failure_of(c.source);
        EXPECT_EQ(text.substr(0, c.start.size()), c.start) << text;
    }
}

TEST(FetchLatestRelease, RateLimitRefusalSaysWhenItResets)
{
    const auto exhausted = failure_of(source_answering(
        "status=403&header=" + url_encode("X-RateLimit-Remaining: 0") + "&header=" +
        url_encode("X-RateLimit-Reset: 1893456000") + "&body=" + url_encode(R"({"message": "API rate limit exceeded"})")));
    EXPECT_EQ(exhausted.rfind("GitHub respondeu com erro: HTTP 403 Forbidden", 0), 0u) << exhausted;
    // The reset falls on the turn of a year in UTC, so the local year depends on the time zone of
    // the machine, and only its first two digits are checked.
    EXPECT_NE(exhausted.find(": o limite de consultas do GitHub se renova em 20"), std::string::npos) << exhausted;
    EXPECT_TRUE(exhausted.ends_with(" (hora local)")) << exhausted;

    // Retry-After counts seconds from now instead of naming a moment, and is enough by itself,
    // without the X-RateLimit headers.
    const auto retry = failure_of(source_answering("status=429&header=" + url_encode("Retry-After: 120")));
    EXPECT_NE(retry.find("limite de consultas do GitHub se renova em"), std::string::npos) << retry;

    // A plain refusal says nothing about limits.
    EXPECT_EQ(failure_of(source_answering("status=403")).find("limite de consultas"), std::string::npos);
}

TEST(FetchLatestRelease, AbsurdRateLimitHeadersAreIgnored)
{
    const std::string exhausted = "X-RateLimit-Remaining: 0";
    struct Case {
        const char* what;
        std::vector<std::string> headers;
    };
    // 9223372036854775807 is the largest signed 64-bit number, so adding the present time to it
    // would overflow. 31622400000 is 1000 times 366 days of 86400 seconds, a valid number but a
    // useless wait, and twenty nines do not fit 64 bits at all. Whatever the header says, the
    // plain HTTP 429 failure must still come out.
    const Case cases[] = {
        {"retry after the largest number", {"Retry-After: 9223372036854775807"}},
        {"retry after a thousand years", {"Retry-After: 31622400000"}},
        {"retry after more than fits", {"Retry-After: 99999999999999999999"}},
        {"reset at the largest number", {exhausted, "X-RateLimit-Reset: 9223372036854775807"}},
        {"reset in the year 33658", {exhausted, "X-RateLimit-Reset: 1000000000000"}},
        {"negative reset", {exhausted, "X-RateLimit-Reset: -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string query = "status=429";
        for (const std::string& header : c.headers) query += "&header=" + url_encode(header);
        const auto text = failure_of(source_answering(query));
        EXPECT_EQ(text.rfind("GitHub respondeu com erro: HTTP 429", 0), 0u) << text;
        EXPECT_EQ(text.find("rate limit"), std::string::npos) << text;
    }
}

TEST(QueryLatestRelease, SendsExactlyOneMessage)
{
    auto [sender, receiver] = core::make_channel<installer::JobMessage>();
    // The sender is moved in, so the channel can close once the call is done with it. The message
    // is read without waiting, so it must be queued by the time the call returns.
    installer::query_latest_release(std::move(sender), source_answering("status=404"));
    auto first = receiver.try_receive();
    ASSERT_TRUE(std::holds_alternative<installer::JobMessage>(first));
    // Two variants are nested: the outer one says whether a message was there, the inner one which
    // kind of message it is.
    const auto& message = std::get<installer::JobMessage>(first);
    ASSERT_TRUE(std::holds_alternative<installer::Failed>(message));
    EXPECT_EQ(std::get<installer::Failed>(message).text.rfind("GitHub respondeu com erro: HTTP 404", 0), 0u);
    // Closed means that nothing else was queued and the sender is gone; a second message or a
    // sender still alive would show here.
    EXPECT_TRUE(std::holds_alternative<core::Closed>(receiver.try_receive()));
}

} // namespace
