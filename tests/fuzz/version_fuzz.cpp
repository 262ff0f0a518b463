// The version parser and the order of versions. The input is two texts split at the first
// newline. A parsed version's canonical form parses to the same version, and the order is
// antisymmetric and agrees with equality.
#include "github/version.hpp"

#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_round_trip(const github::SemanticVersion& version)
{
    const std::string text = github::to_string(version);
    const auto again = github::parse_version(text);
    if (!again || !(*again == version) || github::to_string(*again) != text) std::abort();
    if (github::compare(version, *again) != std::strong_ordering::equal) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view first = input.substr(0, newline);
    const std::string_view second = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const auto a = github::parse_version(first);
    const auto b = github::parse_version(second);
    if (a) check_round_trip(*a);
    if (b) check_round_trip(*b);
    if (a && b) {
        const auto ab = github::compare(*a, *b);
        const auto ba = github::compare(*b, *a);
        if ((ab == std::strong_ordering::less) != (ba == std::strong_ordering::greater)) std::abort();
        if ((ab == std::strong_ordering::equal) != (*a == *b)) std::abort();
        if (github::is_newer(*a, *b) != (ab == std::strong_ordering::greater)) std::abort();
    }
    return 0;
}
