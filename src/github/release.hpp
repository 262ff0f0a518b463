#pragma once

#include "core/error.hpp"
#include "github/http_client.hpp"
#include "github/version.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace github {

// One element of "assets" in GitHub's latest-release answer (only the members we read).
struct GithubAssetResponse {
    std::string name;
    std::string browser_download_url;
    std::optional<std::string> digest; // "sha256:<hex>", passed on unchecked
    std::optional<std::uint64_t> size;

    friend bool operator==(const GithubAssetResponse&, const GithubAssetResponse&) = default;
};

// GitHub's latest-release answer (only the members we read).
struct GithubReleaseResponse {
    std::string tag_name;
    std::optional<std::string> body;
    std::vector<GithubAssetResponse> assets;
};

// The latest release as the check hands it on.
struct ReleaseInfo {
    std::optional<std::uint64_t> asset_size;
    std::string version; // canonical form of the tag
    std::string asset_name;
    std::string download_url;
    std::optional<std::string> digest;
    std::optional<std::string> notes;
    SemanticVersion parsed_version;
    std::string tag = {}; // the tag as the release names it, which its signature names too
    // The publisher's signature of the package, "<asset name>.minisig", when the release has it.
    std::optional<std::string> signature_url = {};

    friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

// Where releases come from and how to reach them. The defaults are the build settings.
struct ReleaseSource {
    std::string endpoint;   // trimmed RELEASE_ENDPOINT
    std::string asset_name; // trimmed ASSET_NAME; empty chooses the asset automatically
    HttpSettings http;
};

// The build-time source with the product's HTTP settings.
[[nodiscard]] ReleaseSource default_release_source();

// The build's PUBLISHER_KEYS: minisign public keys separated by ';', or empty.
[[nodiscard]] std::string_view built_in_publisher_keys();

// The product's HTTP settings: our user agent, 30 s limits, built-in roots, proxies from the
// process environment or, when it sets none, from the system's settings.
[[nodiscard]] HttpSettings default_http_settings();

// The headers of the latest-release request, in the order they are sent.
[[nodiscard]] std::vector<std::string> release_request_headers(std::string_view user_agent);

// The longest latest-release answer read; GitHub's run to a few megabytes with thousands
// of assets.
inline constexpr std::size_t k_release_answer_at_most = 8 * 1024 * 1024;

// Decodes the answer strictly: required members, no member twice in one object, the right
// types, nothing after the value. The failure names the member, line and column.
[[nodiscard]] core::Result<GithubReleaseResponse> decode_release(std::string_view json);

// Picks the package among `assets` by `configured` name (exact) or, when it is empty, the
// only ".zip" asset or the only ".zip" asset whose name mentions "extension".
[[nodiscard]] core::Result<GithubAssetResponse>
select_asset(std::span<const GithubAssetResponse> assets, std::string_view configured);

// The suffix of the asset that carries the package's minisign signature.
inline constexpr std::string_view k_signature_suffix = ".minisig";

// The signature of the package `asset_name` among `assets`: the asset named exactly
// "<asset_name>.minisig", as a configured package name is matched; the first if several.
[[nodiscard]] const GithubAssetResponse* select_signature(std::span<const GithubAssetResponse> assets,
                                                          std::string_view asset_name);

// Asks for the latest release, decodes it, parses its version and picks the asset.
// Blocks the calling thread; every failure carries its error-kind context. When GitHub
// refuses because its rate limit is used up, `rate_limit_reset_at` (if given) receives the
// moment the limit resets, as the answer states it.
[[nodiscard]] core::Result<ReleaseInfo>
fetch_latest_release(const ReleaseSource& source,
                     std::optional<std::chrono::system_clock::time_point>* rate_limit_reset_at = nullptr);

} // namespace github
