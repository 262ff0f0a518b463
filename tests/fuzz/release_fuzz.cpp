// GitHub's latest-release answer as the check job decodes it: the strict decoding, the
// tag's version and both ways of choosing the asset, on arbitrary text.
#include "github/release.hpp"
#include "github/version.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto release = github::decode_release(text);
    if (!release) {
        // Every refusal says what it is.
        if (core::failure_text(release.error()).empty()) std::abort();
        return 0;
    }
    (void)github::parse_version(release->tag_name);
    for (const std::string_view configured : {std::string_view("extension.zip"), std::string_view()}) {
        const auto asset = github::select_asset(release->assets, configured);
        if (!asset) continue;
        // The chosen asset is one of those offered.
        bool offered = false;
        for (const auto& candidate : release->assets) offered = offered || candidate.name == asset->name;
        if (!offered) std::abort();
    }
    return 0;
}
