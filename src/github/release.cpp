#include "github/release.hpp"

#include "core/json_reader.hpp"
#include "core/unicode.hpp"
#include "github/build_settings.hpp"
#include "i18n/text_tables.hpp"
#include "platform/environment.hpp"
#include "platform/system_proxy.hpp"

#include <charconv>
#include <type_traits>

namespace github {

namespace {

using i18n::ErrorKind;

std::string kind_text(ErrorKind kind) { return std::string(i18n::base_text(kind)); }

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
    return ": " + i18n::context(i18n::Context::rate_limit_resets, platform::local_time_text(*reset));
}

// The asset select_asset() picks, decided one asset at a time, so that a long list need
// not be kept: only the assets that can still be the answer are made, by `make`.
class AssetChoice {
public:
    explicit AssetChoice(std::string_view configured) : configured_(configured) {}

    template <class Make>
    void offer(std::string_view name, Make&& make)
    {
        if (!configured_.empty()) {
            if (!named_ && name == configured_) named_ = make();
            return;
        }
        const std::string lower = ascii_lower(name);
        if (!lower.ends_with(".zip")) return;
        if (zips_++ == 0) only_zip_ = make();
        if (lower.find("extension") == std::string::npos) return;
        if (extension_zips_++ == 0) named_ = make();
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

using core::json::Kind;
using core::json::Token;

// The text of a string (a value or a member name), unescaped only when it has to be (into
// `scratch`).
inline std::string_view string_text(const Token& string, std::string& scratch)
{
    const std::string_view quoted = string.text();
    if (!string.escaped()) [[likely]] return quoted.substr(1, quoted.size() - 2);
    scratch = *string.string();
    return scratch;
}

// Reads GitHub's answer in the one pass of the JSON reader, as it arrives (through
// core::json::IncrementalRead), keeping only the members the check uses, copied as they go
// by: each asset is decoded when its object closes and handed to `on_asset`, so that
// neither the answer, nor a tape of it, nor its list of assets is held. It refuses what
// decoding the answer as a Document refuses, with the same description: the text's own
// faults first, then the release's members, then the first asset at fault. A fault's
// place is worked out only where the fault may still be the one told.
class ReleaseReader final : public core::json::Handler {
public:
    explicit ReleaseReader(ReleaseDecoder::OnAsset on_asset) : on_asset_(std::move(on_asset)) {}

    // The answer, once `read` tells how reading all of it went.
    core::Result<GithubReleaseResponse> result(core::Result<> read) &&
    {
        if (!read) return core::fail(std::move(read.error()));
        if (root_fault_) return core::fail(*std::move(root_fault_));
        if (repeat_) return core::fail(*std::move(repeat_));
        if (tag_.state == Field::Absent) return core::fail(core::json::missing_member("tag_name", root_end_));
        if (tag_.fault) return core::fail(*std::move(tag_.fault));
        if (body_.fault) return core::fail(*std::move(body_.fault));
        if (!assets_seen_) return core::fail(core::json::missing_member("assets", root_end_));
        if (assets_fault_) return core::fail(*std::move(assets_fault_));
        if (asset_fault_) return core::fail(*std::move(asset_fault_));
        std::optional<std::string> body;
        if (body_.state == Field::String) body = body_.string();
        return GithubReleaseResponse{tag_.string(), std::move(body), {}};
    }

    void value(const Token& scalar) override
    {
        if (depth_ == 0) root_fault_ = core::json::not_an_object(scalar);
        else taken(scalar);
    }

    void name(const Token& name) override
    {
        if (depth_ == 1) {
            std::string scratch;
            const std::string_view text = string_text(name, scratch);
            member_ = text == "tag_name" ? Member::Tag
                      : text == "body"   ? Member::Body
                      : text == "assets" ? Member::Assets
                                         : Member::Other;
            if (!repeat_ && !root_names_.insert(name))
                repeat_ = core::json::duplicate_member(*name.string(), name.position());
        } else if (depth_ == 3 && in_assets_) {
            std::string scratch;
            const std::string_view text = string_text(name, scratch);
            asset_member_ = text == "name"                   ? &asset_.name
                            : text == "browser_download_url" ? &asset_.url
                            : text == "digest"               ? &asset_.digest
                            : text == "size"                 ? &asset_.size
                                                             : nullptr;
            if (!asset_fault_ && !asset_.repeat && !asset_names_.insert(name))
                asset_.repeat = core::json::duplicate_member(*name.string(), name.position());
        }
    }

    void open(Kind kind, std::size_t) override
    {
        ++depth_;
        if (depth_ == 2) {
            in_assets_ = kind == Kind::Array && member_ == Member::Assets;
        } else if (depth_ == 3 && in_assets_) {
            asset_member_ = nullptr;
            if (kind == Kind::Object) {
                asset_.clear();
                asset_names_.clear();
            }
        }
    }

    void close(const Token& container) override
    {
        --depth_;
        if (depth_ == 0) {
            if (container.kind() != Kind::Object) root_fault_ = core::json::not_an_object(container);
            else if (tag_.state == Field::Absent || !assets_seen_) root_end_ = container.position();
        } else if (depth_ == 2 && in_assets_) {
            if (container.kind() == Kind::Object) finish_asset(container);
            else fault_asset([&] { return core::json::not_an_object(container); });
        } else {
            taken(container);
            if (depth_ == 1) in_assets_ = false;
        }
    }

private:
    // A member's value as it went by: a string's text, a number, or why it is refused.
    struct Field {
        enum State : std::uint8_t { Absent, String, Number, Null, Refused };
        State state = Absent;
        std::string written; // a String as written, quotes included
        bool escaped = false;
        std::uint64_t number = 0;
        std::optional<core::Error> fault; // for Refused, where the fault may still be told

        void clear()
        {
            state = Absent;
            written.clear();
            fault.reset();
        }
        // A String as a token of its own.
        [[nodiscard]] Token token() const { return Token(written, Kind::String, 0, written.size(), escaped); }
        // A String's text, unescaped.
        [[nodiscard]] std::string string() const { return *token().string(); }
        // Takes a string, or (when `nullable`) null; anything else is refused as not
        // `expected`, the fault described only when `describe`.
        void take_string(const Token& value, std::string_view member, bool nullable, std::string_view expected,
                         bool describe)
        {
            if (value.kind() == Kind::String) {
                state = String;
                written.assign(value.text());
                escaped = value.escaped();
            } else if (nullable && value.is_null()) {
                state = Null;
            } else {
                refuse(value, member, expected, describe);
            }
        }
        void refuse(const Token& value, std::string_view member, std::string_view expected, bool describe)
        {
            state = Refused;
            if (describe) fault = core::json::wrong_type(member, value, expected);
        }
    };

    enum class Member : std::uint8_t { Other, Tag, Body, Assets };

    struct Asset {
        Field name;
        Field url;
        Field digest;
        Field size;
        std::optional<core::Error> repeat;

        void clear()
        {
            name.clear();
            url.clear();
            digest.clear();
            size.clear();
            repeat.reset();
        }
    };

    // A value at the depth of the members read: kept if it is the value of one of them.
    void taken(const Token& value)
    {
        if (depth_ == 1) {
            // A repeated member is told before any fault of a member's value.
            const bool describe = !repeat_;
            switch (member_) {
            case Member::Tag: tag_.take_string(value, "tag_name", false, "a string", describe); break;
            case Member::Body: body_.take_string(value, "body", true, "a string or null", describe); break;
            case Member::Assets:
                assets_seen_ = true;
                assets_fault_.reset();
                if (value.kind() != Kind::Array && describe)
                    assets_fault_ = core::json::wrong_type("assets", value, "an array");
                break;
            case Member::Other: break;
            }
        } else if (depth_ == 2 && in_assets_) {
            fault_asset([&] { return core::json::not_an_object(value); });
        } else if (depth_ == 3 && in_assets_ && asset_member_ != nullptr) {
            const bool describe = !asset_fault_ && !asset_.repeat;
            Field& field = *asset_member_;
            if (&field == &asset_.name) {
                field.take_string(value, "name", false, "a string", describe);
            } else if (&field == &asset_.url) {
                field.take_string(value, "browser_download_url", false, "a string", describe);
            } else if (&field == &asset_.digest) {
                field.take_string(value, "digest", true, "a string or null", describe);
            } else if (value.is_null()) {
                field.state = Field::Null;
            } else if (const auto size = value.u64()) {
                field.state = Field::Number;
                field.number = *size;
            } else {
                field.refuse(value, "size", "a non-negative 64-bit integer or null", describe);
            }
        }
    }

    // The first asset at fault is the one told: later faults are not even described.
    template <class Describe>
    void fault_asset(Describe&& describe)
    {
        if (!asset_fault_) asset_fault_ = describe();
    }

    void finish_asset(const Token& object)
    {
        if (asset_fault_) return;
        if (asset_.repeat) return fault_asset([&] { return *std::move(asset_.repeat); });
        const auto required = [&](Field& field, std::string_view name) -> bool {
            if (field.state == Field::Absent) fault_asset([&] { return core::json::missing_member(name, object.position()); });
            else if (field.state != Field::String) fault_asset([&] { return *std::move(field.fault); });
            return field.state == Field::String;
        };
        if (!required(asset_.name, "name") || !required(asset_.url, "browser_download_url")) return;
        for (Field* field : {&asset_.digest, &asset_.size})
            if (field->state == Field::Refused) return fault_asset([&] { return *std::move(field->fault); });
        // Made whole only if it is kept; the asset passed the checks above. (One reference
        // captured, so that handing it on allocates nothing.)
        const Asset& asset = asset_;
        const auto make = [&asset] {
            return GithubAssetResponse{
                asset.name.string(), asset.url.string(),
                asset.digest.state == Field::String ? std::optional<std::string>(asset.digest.string()) : std::nullopt,
                asset.size.state == Field::Number ? std::optional<std::uint64_t>(asset.size.number) : std::nullopt};
        };
        std::string scratch;
        on_asset_(string_text(asset_.name.token(), scratch), make);
    }

    ReleaseDecoder::OnAsset on_asset_;
    std::size_t depth_ = 0; // containers open
    std::optional<core::Error> root_fault_; // the answer is no object
    core::json::Position root_end_;         // where it ends, when a member is missing
    core::json::MemberNames root_names_;
    std::optional<core::Error> repeat_; // the release's first repeated member
    Field tag_;
    Field body_;
    bool assets_seen_ = false;
    std::optional<core::Error> assets_fault_;
    Member member_ = Member::Other; // the release's member whose value comes next
    bool in_assets_ = false;        // inside the array of "assets"
    Asset asset_;                   // the asset being read
    core::json::MemberNames asset_names_;
    Field* asset_member_ = nullptr;
    std::optional<core::Error> asset_fault_; // the first asset at fault
};

} // namespace

struct ReleaseDecoder::State {
    explicit State(OnAsset on_asset) : reader(std::move(on_asset)), incremental(reader) {}
    ReleaseReader reader;
    core::json::IncrementalRead incremental;
};

ReleaseDecoder::ReleaseDecoder(OnAsset on_asset) : state_(std::make_unique<State>(std::move(on_asset))) {}

ReleaseDecoder::~ReleaseDecoder() = default;

void ReleaseDecoder::more(std::string_view part) { state_->incremental.more(part); }

core::Result<GithubReleaseResponse> ReleaseDecoder::finish()
{
    auto read = state_->incremental.finish();
    return std::move(state_->reader).result(std::move(read));
}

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
    ReleaseDecoder decoder([&](std::string_view, const ReleaseDecoder::MakeAsset& make) { assets.push_back(make()); });
    decoder.more(json);
    auto release = decoder.finish();
    if (!release) return core::fail(std::move(release.error()));
    release->assets = std::move(assets);
    return release;
}

core::Result<GithubAssetResponse> select_asset(std::span<const GithubAssetResponse> assets,
                                               std::string_view configured)
{
    AssetChoice choice(configured);
    for (const GithubAssetResponse& asset : assets) choice.offer(asset.name, [&] { return asset; });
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

    // An answer can list thousands of assets: each is checked, and only the chosen one kept.
    // The answer is read part by part as it arrives, and no part is kept.
    AssetChoice choice(core::trim_unicode_space(source.asset_name));
    ReleaseDecoder decoder([&](std::string_view name, const ReleaseDecoder::MakeAsset& make) { choice.offer(name, make); });
    auto received = client->read_body_in_parts([&](std::string_view part) { decoder.more(part); });
    if (!received) return core::fail(std::move(received.error()).with_context(kind_text(ErrorKind::GithubResponse)));
    auto release = decoder.finish();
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
