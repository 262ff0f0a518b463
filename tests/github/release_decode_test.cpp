/*
 * Checks the steps from a GitHub release answer to the files to download: decoding the JSON,
 * choosing the package asset and finding its signature. The decoding tests feed text straight to
 * the decoder and compare the decoded fields or the start of the failure text. The selection tests
 * skip JSON and build their lists with a helper that numbers the URLs, so a test can tell which of
 * two equal names was taken. A last test looks at the settings of the default source.
 */
#include "core/unicode.hpp"
#include "github/release.hpp"

#include <gtest/gtest.h>

namespace {

using github::GithubAssetResponse;

// The shape of GitHub's "Get the latest release" answer: many members we ignore, "digest"
// present and nullable, "body" a string.
constexpr std::string_view k_github_answer = R"({
  "url": "https://api.github.com/repos/quorvel/veltrano-extension/releases/1",
  "html_url": "https://github.com/quorvel/veltrano-extension/releases/v1.4.0",
  "assets_url": "https://api.github.com/repos/quorvel/veltrano-extension/releases/1/assets",
  "upload_url": "https://uploads.github.com/repos/quorvel/veltrano-extension/releases/1/assets{?name,label}",
  "tarball_url": "https://api.github.com/repos/quorvel/veltrano-extension/tarball/v1.4.0",
  "zipball_url": "https://api.github.com/repos/quorvel/veltrano-extension/zipball/v1.4.0",
  "discussion_url": "https://github.com/quorvel/veltrano-extension/discussions/90",
  "id": 1,
  "node_id": "MDc6UmVsZWFzZTE=",
  "tag_name": "v1.4.0",
  "target_commitish": "main",
  "name": "v1.4.0",
  "body": "## Changes\n- Faster sync\n- Fixes \u00e9\u65e5",
  "draft": false,
  "prerelease": false,
  "immutable": false,
  "created_at": "2026-02-27T19:35:32Z",
  "published_at": "2026-02-27T19:35:32Z",
  "author": {"login": "octocat", "id": 1, "site_admin": false},
  "assets": [
    {
      "url": "https://api.github.com/repos/quorvel/veltrano-extension/releases/assets/1",
      "browser_download_url": "https://github.com/quorvel/veltrano-extension/releases/download/v1.4.0/source.zip",
      "id": 1,
      "node_id": "MDEyOlJlbGVhc2VBc3NldDE=",
      "name": "source.zip",
      "label": "Short description",
      "state": "uploaded",
      "content_type": "application/zip",
      "size": 1024,
      "digest": null,
      "download_count": 42,
      "created_at": "2026-02-27T19:35:32Z",
      "updated_at": "2026-02-27T19:35:32Z",
      "uploader": {"login": "octocat", "id": 1}
    },
    {
      "browser_download_url": "https://github.com/quorvel/veltrano-extension/releases/download/v1.4.0/extension.zip",
      "name": "extension.zip",
      "size": 18446744073709551615,
      "digest": "sha256:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"
    }
  ],
  "reactions": {"+1": 1, "total_count": 1}
})";

TEST(DecodeRelease, ReadsGithubsAnswer)
{
    const auto release = github::decode_release(k_github_answer);
    ASSERT_TRUE(release) << core::failure_text(release.error());
    EXPECT_EQ(release->tag_name, "v1.4.0");
    EXPECT_EQ(release->body, "## Changes\n- Faster sync\n- Fixes é日");
    ASSERT_EQ(release->assets.size(), 2u);
    EXPECT_EQ(release->assets[0], (GithubAssetResponse{"source.zip",
                                                       "https://github.com/quorvel/veltrano-extension/"
                                                       "releases/download/v1.4.0/source.zip",
                                                       std::nullopt, 1024}));
    EXPECT_EQ(release->assets[1].digest,
              "sha256:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // This is 2^64 - 1, the largest unsigned 64-bit value; a detour through a signed integer or a
    // double would lose it.
    EXPECT_EQ(release->assets[1].size, 18446744073709551615ull);
}

TEST(DecodeRelease, OptionalMembersMayBeAbsentOrNull)
{
    // The first text leaves body, digest and size out, the second sets all three to null; the
    // decoder must not tell the two apart.
    for (const char* text : {R"({"tag_name": "v2.0.0", "assets": [{"name": "a.zip", "browser_download_url": "u"}]})",
                             R"({"tag_name": "v2.0.0", "body": null, "assets": [{"name": "a.zip", "browser_download_url": "u", "digest": null, "size": null}]})"}) {
        SCOPED_TRACE(text);
        const auto release = github::decode_release(text);
        ASSERT_TRUE(release) << core::failure_text(release.error());
        EXPECT_EQ(release->body, std::nullopt);
        EXPECT_EQ(release->assets.at(0).digest, std::nullopt);
        EXPECT_EQ(release->assets.at(0).size, std::nullopt);
    }
}

TEST(DecodeRelease, RefusesMalformedAnswersNamingWhere)
{
    struct Case {
        std::string text;
        std::string description; // expected start of the decoder's description
    };
    const Case cases[] = {
        {R"({"assets": []})", "missing member \"tag_name\" at line 1"},
        {R"({"tag_name": "v1"})", "missing member \"assets\""},
        {R"({"tag_name": 1, "assets": []})", "member \"tag_name\": expected a string, found an integer at line 1"},
        {R"({"tag_name": "v1", "assets": {}})", "member \"assets\": expected an array"},
        {R"({"tag_name": "v1", "body": 5, "assets": []})", "member \"body\": expected a string or null"},
        {R"({"tag_name": "v1", "tag_name": "v2", "assets": []})", "duplicate member \"tag_name\" at line 1"},
        {"{\"tag_name\": \"v1\", \"assets\": [\n{\"name\": \"a\"}]}", "missing member \"browser_download_url\" at line 2"},
        {R"({"tag_name": "v1", "assets": [{"name": "a", "browser_download_url": "u", "size": -5}]})", "member \"size\": expected a non-negative 64-bit integer or null"},
        {R"({"tag_name": "v1", "assets": [{"name": "a", "browser_download_url": "u", "digest": 7}]})", "member \"digest\""},
        {R"({"tag_name": "v1", "assets": [{"name": "a", "name": "b", "browser_download_url": "u"}]})", "duplicate member \"name\""},
        {R"({"tag_name": "v1", "assets": [5]})", "expected an object, found an integer"},
        {R"({"tag_name": "v1", "assets": []} [])", "parse error at line 1, column 34"},
        {"<html>rate limited</html>", "parse error at line 1, column 1"},
        {"\xEF\xBB\xBF{\"tag_name\": \"v1\", \"assets\": []}", "parse error at line 1, column 1: unexpected byte-order mark"},
        {std::string(R"({"tag_name": "v1", "assets": [], "body": "a)") + '\0' + "\"}", "NUL character at line 1 column 44"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto release = github::decode_release(c.text);
        ASSERT_FALSE(release);
        const std::string text = core::failure_text(release.error());
        // Compares only the start, so a row may leave out the position or later detail. A text
        // shorter than expected fails without throwing, as substr starts at 0.
        EXPECT_EQ(text.substr(0, c.description.size()), c.description) << text;
    }
}

// Makes assets with the given names and URLs that end in 0, 1, 2 and so on in list order, without
// digest or size.
std::vector<GithubAssetResponse> assets(std::initializer_list<const char*> names)
{
    std::vector<GithubAssetResponse> list;
    int n = 0;
    for (const char* name : names) list.push_back({name, "https://x/" + std::to_string(n++), {}, {}});
    return list;
}

TEST(SelectAsset, ConfiguredNameIsExact)
{
    // The result is read after the temporary list is gone, so it must hold the asset itself and
    // not refer into the list.
    const auto chosen = github::select_asset(assets({"source.zip", "extension.zip"}), "extension.zip");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, "extension.zip");

    // Two assets of the same name are no failure here: the first in the list wins, which the URL
    // ending in 0 shows.
    const auto twice = github::select_asset(assets({"extension.zip", "extension.zip"}), "extension.zip");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->browser_download_url, "https://x/0");

    // A name that differs only in case, another name and an empty list all end in the same
    // failure; a lone other .zip is not taken instead.
    for (const auto& list : {assets({"Extension.zip"}), assets({"other.zip"}), assets({})}) {
        const auto missing = github::select_asset(list, "extension.zip");
        ASSERT_FALSE(missing);
        EXPECT_EQ(core::failure_text(missing.error()), "asset nao encontrado: extension.zip");
    }
}

TEST(SelectAsset, AutomaticChoice)
{
    const std::string several = "mais de um asset .zip encontrado; configure GITHUB_ASSET_NAME";
    const std::string none = "nenhum asset .zip encontrado no release";
    struct Case {
        std::vector<GithubAssetResponse> list;
        std::string chosen_or_failure;
    };
    // The empty name passed below asks for the automatic choice. A single .zip is taken whatever
    // its case. With several, a single one whose name contains "extension", in either case,
    // decides: a.zip and my-extension.zip give the latter, while extension-chrome.zip and
    // extension-firefox.zip are still two and fail. A bare "zip" without the dot is no match.
    const Case cases[] = {
        {assets({"Build.ZIP", "notes.txt"}), "Build.ZIP"},
        {assets({"a.zip", "b.zip"}), several},
        {assets({"a.zip", "my-extension.zip"}), "my-extension.zip"},
        {assets({"a.zip", "My-EXTENSION.Zip"}), "My-EXTENSION.Zip"},
        {assets({"extension-chrome.zip", "extension-firefox.zip"}), several},
        {assets({"notes.txt", "zip"}), none},
        {assets({}), none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen_or_failure);
        const auto chosen = github::select_asset(c.list, "");
        EXPECT_EQ(chosen ? chosen->name : core::failure_text(chosen.error()), c.chosen_or_failure);
    }
}

TEST(SelectSignature, IsThePackagesNameWithMinisigExactly)
{
    // The list is a named variable because the result is a pointer, which must not be read after
    // its asset is gone. Entry 0 is the package, 1 to 3 are near misses, and 4 and 5 both match
    // exactly, so the URL ending in 4 shows that the first match wins.
    const auto list = assets({"extension.zip", "Extension.zip.minisig", "extension.zip.minisig.txt", "extension.minisig",
                              "extension.zip.minisig", "extension.zip.minisig"});
    const GithubAssetResponse* chosen = github::select_signature(list, "extension.zip");
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->browser_download_url, "https://x/4");
    // Without an exact match the answer is a null pointer and not a failure, so callers must test
    // for it.
    EXPECT_EQ(github::select_signature(assets({"extension.zip", "extension.zip.sig"}), "extension.zip"), nullptr);
    // The automatic choice does not count a signature as a second package.
    EXPECT_EQ(github::select_asset(assets({"build.zip", "build.zip.minisig"}), "").value().name, "build.zip");
}

TEST(ReleaseSource, BuildSettingsAreTrimmed)
{
    const auto source = github::default_release_source();
    EXPECT_FALSE(source.endpoint.empty());
    // Trimming the endpoint again must change nothing, so no space is left at either end of it.
    EXPECT_EQ(source.endpoint, std::string(core::trim_unicode_space(source.endpoint)));
    EXPECT_EQ(source.http.user_agent, "veltrano-extension-updater");
}

} // namespace
