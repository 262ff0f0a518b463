#include "github/release.hpp"

#include "core/json_reader.hpp"
#include "core/unicode.hpp"
#include "github/build_settings.hpp"
#include "i18n/text_tables.hpp"
#include "platform/environment.hpp"
#include "platform/system_proxy.hpp"

#include <charconv>

namespace github {

namespace {

using core::json::Members;
using i18n::ErrorKind;

std::string kind_text(ErrorKind kind) { return std::string(i18n::base_text(kind)); }

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

core::Result<GithubAssetResponse> decode_asset(core::json::Value value)
{
    auto asset = Members::of(value);
    if (!asset) return core::fail(std::move(asset.error()));
    auto name = asset->required_string("name");
    if (!name) return core::fail(std::move(name.error()));
    auto url = asset->required_string("browser_download_url");
    if (!url) return core::fail(std::move(url.error()));
    auto digest = asset->optional_string("digest");
    if (!digest) return core::fail(std::move(digest.error()));
    auto size = asset->optional_u64("size");
    if (!size) return core::fail(std::move(size.error()));
    return GithubAssetResponse{std::move(*name), std::move(*url), std::move(*digest), *size};
}

// When a refusal says that GitHub's rate limit is used up: the moment it resets. A header
// whose moment lies more than a century away is nonsense (and would not fit the clock's
// range): it is ignored.
std::optional<std::chrono::system_clock::time_point> rate_limit_reset(const HttpResponseHead& head)
{
    if (head.status != 403 && head.status != 429) return std::nullopt;
    constexpr long long k_furthest_seconds = 100LL * 366 * 24 * 60 * 60;
    const auto seconds = [](const std::optional<std::string>& text) -> std::optional<long long> {
        if (!text) return std::nullopt;
        long long value = 0;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (error != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
        return value;
    };
    const auto now = std::chrono::system_clock::now();
    const long long now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::optional<std::chrono::system_clock::time_point> reset;
    if (const auto after = seconds(head.header("Retry-After"))) {
        if (*after <= k_furthest_seconds) reset = now + std::chrono::seconds(*after);
    } else if (head.header("X-RateLimit-Remaining") == "0") {
        if (const auto at = seconds(head.header("X-RateLimit-Reset")); at && *at <= now_seconds + k_furthest_seconds)
            reset = std::chrono::system_clock::time_point(std::chrono::seconds(*at));
    }
    return reset;
}

// What a user can do about a refusal: when the rate limit is used up, say when it resets,
// in local time.
std::string rate_limit_hint(const std::optional<std::chrono::system_clock::time_point>& reset)
{
    if (!reset) return {};
    return "; the GitHub rate limit resets at " + platform::local_time_text(*reset) + " (local time)";
}

// The asset select_asset() picks, decided one asset at a time, so that a long list need
// not be kept: only the assets that can still be the answer are copied.
class AssetChoice {
public:
    explicit AssetChoice(std::string_view configured) : configured_(configured) {}

    void offer(const GithubAssetResponse& asset)
    {
        if (!configured_.empty()) {
            if (!named_ && asset.name == configured_) named_ = asset;
            return;
        }
        const std::string lower = ascii_lower(asset.name);
        if (!lower.ends_with(".zip")) return;
        if (zips_++ == 0) only_zip_ = asset;
        if (lower.find("extension") == std::string::npos) return;
        if (extension_zips_++ == 0) named_ = asset;
    }

    core::Result<GithubAssetResponse> result() &&
    {
        if (!configured_.empty()) {
            if (!named_) return core::fail(kind_text(ErrorKind::AssetNotFound) + ": " + std::string(configured_));
            return std::move(*named_);
        }
        if (zips_ == 0) return core::fail(kind_text(ErrorKind::NoZipAsset));
        if (zips_ == 1) return std::move(*only_zip_);
        if (extension_zips_ != 1) return core::fail(kind_text(ErrorKind::SeveralZipAssets));
        return std::move(*named_);
    }

private:
    std::string_view configured_;
    std::optional<GithubAssetResponse> named_; // the configured one, or the first ".zip" naming "extension"
    std::optional<GithubAssetResponse> only_zip_;
    std::size_t zips_ = 0;
    std::size_t extension_zips_ = 0;
};

// Decodes the answer and hands each asset, in order, to `on_asset`. The result holds
// everything but the assets. A fault in any asset
// fails the whole answer, as it does when the list is kept.
template <class OnAsset>
core::Result<GithubReleaseResponse> walk_release(std::string_view json, OnAsset&& on_asset)
{
    auto document = core::json::parse(json);
    if (!document) return core::fail(std::move(document.error()));
    auto release = Members::of(document->root());
    if (!release) return core::fail(std::move(release.error()));
    auto tag = release->required_string("tag_name");
    if (!tag) return core::fail(std::move(tag.error()));
    auto body = release->optional_string("body");
    if (!body) return core::fail(std::move(body.error()));
    auto assets = release->required_array_value("assets");
    if (!assets) return core::fail(std::move(assets.error()));

    for (const core::json::Value value : assets->elements()) {
        auto asset = decode_asset(value);
        if (!asset) return core::fail(std::move(asset.error()));
        on_asset(std::move(*asset));
    }
    return GithubReleaseResponse{std::move(*tag), std::move(*body), {}};
}

} // namespace

HttpSettings default_http_settings()
{
    return HttpSettings{.user_agent = std::string(USER_AGENT),
                        .limits = {},
                        .ca_pem = {},
                        .environment = {},
                        .cancel = {},
                        .system_proxy = platform::system_proxy_for};
}

ReleaseSource default_release_source()
{
    return ReleaseSource{
        .endpoint = std::string(core::trim_unicode_space(RELEASE_ENDPOINT)),
        .asset_name = std::string(core::trim_unicode_space(ASSET_NAME)),
        .http = default_http_settings(),
    };
}

std::vector<std::string> release_request_headers(std::string_view user_agent)
{
    return {"Accept: application/vnd.github+json", "User-Agent: " + std::string(user_agent)};
}

core::Result<GithubReleaseResponse> decode_release(std::string_view json)
{
    std::vector<GithubAssetResponse> assets;
    auto release = walk_release(json, [&](GithubAssetResponse&& asset) { assets.push_back(std::move(asset)); });
    if (!release) return core::fail(std::move(release.error()));
    release->assets = std::move(assets);
    return release;
}

core::Result<GithubAssetResponse> select_asset(std::span<const GithubAssetResponse> assets,
                                               std::string_view configured)
{
    AssetChoice choice(configured);
    for (const GithubAssetResponse& asset : assets) choice.offer(asset);
    return std::move(choice).result();
}

core::Result<ReleaseInfo> fetch_latest_release(const ReleaseSource& source,
                                               std::optional<std::chrono::system_clock::time_point>* rate_limit_reset_at)
{
    const std::string endpoint(core::trim_unicode_space(source.endpoint));
    if (endpoint.empty()) return core::fail(kind_text(ErrorKind::SourceNotConfigured));

    auto client = HttpClient::create(source.http);
    if (!client) return core::fail(std::move(client.error()).with_context(kind_text(ErrorKind::HttpClient)));

    auto head = client->get(endpoint, release_request_headers(source.http.user_agent));
    if (!head) return core::fail(std::move(head.error()).with_context(kind_text(ErrorKind::GithubQuery)));
    if (head->status >= 400 && head->status <= 599) {
        const auto reset = rate_limit_reset(*head);
        if (rate_limit_reset_at != nullptr) *rate_limit_reset_at = reset;
        return core::fail(core::Error("HTTP " + std::to_string(head->status) + " " + head->reason + " (" +
                                      head->url + ")" + rate_limit_hint(reset))
                              .with_context(kind_text(ErrorKind::GithubStatus)));
    }

    auto body = client->read_whole_body();
    if (!body) return core::fail(std::move(body.error()).with_context(kind_text(ErrorKind::GithubResponse)));
    // An answer can list thousands of assets: each is checked, and only the chosen one kept.
    AssetChoice choice(core::trim_unicode_space(source.asset_name));
    auto release = walk_release(*body, [&](const GithubAssetResponse& asset) { choice.offer(asset); });
    if (!release)
        return core::fail(std::move(release.error()).with_context(kind_text(ErrorKind::GithubResponse)));

    auto version = parse_version(release->tag_name);
    if (!version) return core::fail(std::move(version.error()));
    auto asset = std::move(choice).result();
    if (!asset) return core::fail(std::move(asset.error()));

    return ReleaseInfo{
        .asset_size = asset->size,
        .version = to_string(*version),
        .asset_name = std::move(asset->name),
        .download_url = std::move(asset->browser_download_url),
        .digest = std::move(asset->digest),
        .notes = std::move(release->body),
        .parsed_version = std::move(*version),
    };
}

} // namespace github
