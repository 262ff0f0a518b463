#pragma once

// GitHub's release answer decoded the plain way: parsed whole into a Document, then read
// member by member. The program reads it in one pass instead; its tests and fuzz target
// hold the two to the same results and the same descriptions.
#include "core/json_reader.hpp"
#include "github/release.hpp"

#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace test_support {

inline core::Result<github::GithubAssetResponse> reference_asset(core::json::Value value)
{
    using core::json::Members;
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
    return github::GithubAssetResponse{std::move(*name), std::move(*url), std::move(*digest), *size};
}

inline core::Result<github::GithubReleaseResponse> reference_release(std::string_view json)
{
    using core::json::Members;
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
    github::GithubReleaseResponse out{std::move(*tag), std::move(*body), {}};
    for (const core::json::Value value : assets->elements()) {
        auto asset = reference_asset(value);
        if (!asset) return core::fail(std::move(asset.error()));
        out.assets.push_back(std::move(*asset));
    }
    return out;
}

// The program's decoding of `json` given in parts of `part` bytes, each in a copy of its own
// that is gone once it was handed over (as a download's buffer is reused).
inline core::Result<github::GithubReleaseResponse> decode_in_parts(std::string_view json, std::size_t part)
{
    std::vector<github::GithubAssetResponse> assets;
    github::ReleaseDecoder decoder(
        [&](std::string_view, const github::ReleaseDecoder::MakeAsset& make) { assets.push_back(make()); });
    for (std::size_t at = 0; at < json.size(); at += part) {
        const std::string piece(json.substr(at, part));
        decoder.more(piece);
    }
    auto release = decoder.finish();
    if (release) release->assets = std::move(assets);
    return release;
}

// Whether the program's decoding and the reference agree: the same release, or the same
// description of the fault.
inline bool same_decoding(const core::Result<github::GithubReleaseResponse>& ours,
                          const core::Result<github::GithubReleaseResponse>& reference)
{
    if (ours.has_value() != reference.has_value()) return false;
    if (!ours) return core::failure_text(ours.error()) == core::failure_text(reference.error());
    return ours->tag_name == reference->tag_name && ours->body == reference->body && ours->assets == reference->assets;
}

} // namespace test_support
