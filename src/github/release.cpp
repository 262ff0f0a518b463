/*
 * Queries the configured endpoint for its latest release and turns the JSON answer into one chosen
 * download with its version, notes and optional signature link. fetch_latest_release() drives the
 * sequence: request, status check, bounded read, decode_release(), version parsing,
 * select_asset(), then select_signature() with the chosen name. A failing step ends the sequence
 * with an error carrying localised text, and refusals also say when the rate limit resets if the
 * headers tell. No state is kept between calls; the default_* functions only assemble settings
 * from build constants.
 */
#include "github/release.hpp"

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "github/build_settings.hpp"
#include "i18n/text_tables.hpp"
#include "platform/environment.hpp"
#include "platform/system_proxy.hpp"

#include <algorithm>
#include <charconv>
#include <type_traits>

namespace github {

namespace {

using i18n::ErrorKind;

std::string kind_text(ErrorKind kind) { return std::string(i18n::base_text(kind)); }

// Changes only the bytes A to Z, so the result does not depend on the locale and UTF-8 sequences
// pass through intact.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// When a refusal says that GitHub's rate limit is used up: the moment it resets. A header
// whose moment lies more than a century away is nonsense (and would not fit the clock's
// range): it is ignored.
std::optional<std::chrono::system_clock::time_point> rate_limit_reset(const HttpResponseHead& head)
{
    if (head.status != 403 && head.status != 429) return std::nullopt;
    // 3,162,240,000 seconds, counting every year as 366 days.
    constexpr long long k_furthest_seconds = 100LL * 366 * 24 * 60 * 60;
    const auto seconds = [](const std::optional<std::string>& text) -> std::optional<long long> {
        if (!text) return std::nullopt;
        long long value = 0;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        // The whole text must be one non-negative number: "120" gives 120, while "12s", an HTTP
        // date, "-5" or an overflowing value gives nothing.
        if (error != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
        return value;
    };
    const auto now = std::chrono::system_clock::now();
    const long long now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::optional<std::chrono::system_clock::time_point> reset;
    // A numeric Retry-After takes precedence and is relative to now. If it is too large, the
    // result stays empty without trying the other headers; if it is missing or not a number, such
    // as a date, the X-RateLimit pair is tried.
    if (const auto after = seconds(head.header("Retry-After"))) {
        if (*after <= k_furthest_seconds) reset = now + std::chrono::seconds(*after);
    } else if (head.header("X-RateLimit-Remaining") == "0") {
        // This header holds an absolute Unix time, so the limit is measured from now_seconds. The
        // check runs on plain seconds, before the conversion to a time_point that could overflow.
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
    return ": " + i18n::context(i18n::Context::rate_limit_resets, platform::local_time_text(*reset));
}

// The asset select_asset() picks, decided one asset at a time: only the assets that can
// still be the answer are made, by `make`.
class AssetChoice {
public:
    explicit AssetChoice(std::string_view configured) : configured_(configured) {}

    template <class Make>
    void offer(std::string_view name, Make&& make)
    {
        if (!configured_.empty()) {
            // The comparison is exact and case-sensitive, and the first of several equal names
            // wins.
            if (!named_ && name == configured_) named_ = make();
            return;
        }
        const std::string lower = ascii_lower(name);
        if (!lower.ends_with(".zip")) return;
        // Every zip is counted but only the first is made, since only_zip_ matters only when the
        // count ends at one.
        if (zips_++ == 0) only_zip_ = make();
        if (lower.find("extension") == std::string::npos) return;
        if (extension_zips_++ == 0) named_ = make();
    }

    // Call once, after every asset has been offered: it moves the choice out, and the counts are
    // final only then.
    core::Result<GithubAssetResponse> result() &&
    {
        if (!configured_.empty()) {
            if (!named_) return core::fail(kind_text(ErrorKind::AssetNotFound) + ": " + std::string(configured_));
            return std::move(*named_);
        }
        if (zips_ == 0) return core::fail(kind_text(ErrorKind::NoZipAsset));
        if (zips_ == 1) return std::move(*only_zip_);
        // Reached with two or more zips. "app.zip" and "My-Extension.ZIP" give zips_ 2 and
        // extension_zips_ 1, so the second is chosen; with no zip naming "extension", or with two,
        // the choice is ambiguous and fails.
        if (extension_zips_ != 1) return core::fail(kind_text(ErrorKind::SeveralZipAssets));
        return std::move(*named_);
    }

private:
    // A view, not a copy: the text must outlive this object. Empty switches to choosing by ".zip".
    std::string_view configured_;
    std::optional<GithubAssetResponse> named_; // the configured one, or the first ".zip" naming "extension"
    std::optional<GithubAssetResponse> only_zip_;
    std::size_t zips_ = 0;
    std::size_t extension_zips_ = 0;
};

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

std::string_view built_in_publisher_keys() { return core::trim_unicode_space(PUBLISHER_KEYS); }

// GitHub's API rejects requests without a User-Agent, and get() adds none of its own beyond what
// HTTP requires, so it is listed here.
std::vector<std::string> release_request_headers(std::string_view user_agent)
{
    return {"Accept: application/vnd.github+json", "User-Agent: " + std::string(user_agent)};
}

// One malformed asset fails the whole release, even if it would not have been selected. Only the
// digest, size and body may be absent.
core::Result<GithubReleaseResponse> decode_release(std::string_view json)
{
    using core::json::Members;
    const auto document = TRY(core::json::parse(json));
    const Members top = TRY(Members::of(document, document.root()));
    GithubReleaseResponse release;
    release.tag_name = TRY(top.required_string("tag_name"));
    release.body = TRY(top.optional_string("body"));
    const auto* assets = TRY(top.required_array("assets"));
    release.assets.reserve(assets->size());
    for (const core::json::Value& value : *assets) {
        const Members asset = TRY(Members::of(document, value));
        release.assets.push_back({
            .name = TRY(asset.required_string("name")),
            .browser_download_url = TRY(asset.required_string("browser_download_url")),
            .digest = TRY(asset.optional_string("digest")),
            .size = TRY(asset.optional_u64("size")),
        });
    }
    return release;
}

// Returns a copy, leaving the list whole for the later signature search.
core::Result<GithubAssetResponse> select_asset(std::span<const GithubAssetResponse> assets,
                                               std::string_view configured)
{
    AssetChoice choice(configured);
    for (const GithubAssetResponse& asset : assets) choice.offer(asset.name, [&] { return asset; });
    return std::move(choice).result();
}

// Looks for exactly the asset's name plus the suffix. The pointer refers into `assets` and is
// valid only as long as that list; null means there is no signature.
const GithubAssetResponse* select_signature(std::span<const GithubAssetResponse> assets, std::string_view asset_name)
{
    const std::string wanted = std::string(asset_name) + std::string(k_signature_suffix);
    const auto it = std::find_if(assets.begin(), assets.end(), [&](const GithubAssetResponse& a) { return a.name == wanted; });
    return it == assets.end() ? nullptr : &*it;
}

core::Result<ReleaseInfo> fetch_latest_release(const ReleaseSource& source,
                                               std::optional<std::chrono::system_clock::time_point>* rate_limit_reset_at)
{
    const std::string endpoint(core::trim_unicode_space(source.endpoint));
    if (endpoint.empty()) return core::fail(kind_text(ErrorKind::SourceNotConfigured));

    auto client = TRY(core::with_context(HttpClient::create(source.http), kind_text(ErrorKind::HttpClient)));

    const auto head = TRY(core::with_context(client.get(endpoint, release_request_headers(source.http.user_agent)),
                                             kind_text(ErrorKind::GithubQuery)));
    // get() reports any status as success, so errors are caught here. Other statuses go on to
    // decoding.
    if (head.status >= 400 && head.status <= 599) {
        const auto reset = rate_limit_reset(head);
        // Written only on this path, and emptied when the refusal names no reset. Other outcomes
        // leave the caller's value untouched.
        if (rate_limit_reset_at != nullptr) *rate_limit_reset_at = reset;
        return core::fail(core::Error("HTTP " + std::to_string(head.status) + " " + head.reason + " (" +
                                      head.url + ")" + rate_limit_hint(reset))
                              .with_context(kind_text(ErrorKind::GithubStatus)));
    }

    // Read whole, then decoded: a 3.2 MB answer (6,900 assets) decodes in about 70 ms
    // (bench/json_bench.cpp). The cap keeps memory bounded whatever a server sends.
    const std::string received = TRY(core::with_context(client.read_whole_body(k_release_answer_at_most),
                                                        kind_text(ErrorKind::GithubResponse)));
    auto release = TRY(core::with_context(decode_release(received), kind_text(ErrorKind::GithubResponse)));

    auto version = TRY(parse_version(release.tag_name));
    auto asset = TRY(select_asset(release.assets, core::trim_unicode_space(source.asset_name)));
    // Must run before asset.name is moved out below. A missing signature is not an error here; it
    // leaves signature_url empty.
    const GithubAssetResponse* signature = select_signature(release.assets, asset.name);

    // Initialisers run in the order written, so to_string(version) reads the version before
    // parsed_version moves it away. release.assets is not moved, which keeps `signature` valid to
    // the last field.
    return ReleaseInfo{
        .asset_size = asset.size,
        .version = to_string(version),
        .asset_name = std::move(asset.name),
        .download_url = std::move(asset.browser_download_url),
        .digest = std::move(asset.digest),
        .notes = std::move(release.body),
        .parsed_version = std::move(version),
        .tag = std::move(release.tag_name),
        .signature_url = signature ? std::optional(signature->browser_download_url) : std::nullopt,
    };
}

} // namespace github
