// GitHub's latest-release answer as the check job decodes it: the strict decoding (which
// must agree with reading the whole document member by member), the tag's version and both
// ways of choosing the asset, on arbitrary text.
#include "github/release.hpp"
#include "github/version.hpp"

#include "../support/release_reference.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto release = github::decode_release(text);
    const auto reference = test_support::reference_release(text);
    if (!test_support::same_decoding(release, reference)) std::abort();
    // The same when the answer arrives in parts.
    if (!test_support::same_decoding(test_support::decode_in_parts(text, 1 + size % 7), reference)) std::abort();
    if (!release) return 0;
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
