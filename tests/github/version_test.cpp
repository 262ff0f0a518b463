/*
 * Checks how version texts are read, written, ordered and held against what is installed. Two
 * kinds of text matter: semantic versions, used for release tags, and browser-style versions of
 * one to four numbers, which an installed copy may have. The first tests cover parsing and plain
 * ordering; the later ones build on them to decide whether a release is newer than the installed
 * version. Valid texts go through a helper that reports a failure if one does not parse.
 */
#include "github/version.hpp"

#include <gtest/gtest.h>

namespace {

using github::SemanticVersion;

// Reports a parse failure without stopping the test, because the ASSERT macros need a function
// that returns void. The caller then goes on with a default version, so a second failure may
// follow from the first.
SemanticVersion parsed(std::string_view text)
{
    auto version = github::parse_version(text);
    if (!version) ADD_FAILURE() << core::failure_text(version.error());
    return version.value_or(SemanticVersion{});
}

TEST(ParseVersion, AcceptsAndRendersCanonically)
{
    // Space is cut at both ends, U+00A0 and U+3000 included, then the leading v, even a doubled
    // one in mixed case. Leading zeros are kept in build metadata (+01) and allowed in a
    // pre-release identifier that has a letter (0a). The major number of the last row is 2^64 - 1,
    // the largest that fits.
    const std::pair<std::string, std::string> cases[] = {
        {" v1.4.0 ", "1.4.0"},
        {"V2.0.0-rc.1+build.7", "2.0.0-rc.1+build.7"},
        {"vV1.0.0", "1.0.0"},
        {"\u00A0v3.1.4\u3000", "3.1.4"},
        {"1.2.3+01", "1.2.3+01"},
        {"1.2.3-0", "1.2.3-0"},
        {"1.2.3-alpha-1.x-y.0a", "1.2.3-alpha-1.x-y.0a"},
        {"0.0.0", "0.0.0"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& [text, canonical] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(github::to_string(parsed(text)), canonical);
    }
    // The rendered text alone would not show that the parts landed in the right fields.
    const SemanticVersion full = parsed("V2.0.0-rc.1+build.7");
    EXPECT_EQ(full, (SemanticVersion{2, 0, 0, "rc.1", "build.7"}));
}

TEST(ParseVersion, FaultsAreDescribed)
{
    // In 1.2.3-é no valid identifier character follows the hyphen, so the segment counts as empty;
    // in 1.2.3é the whole character is quoted and not its first byte. 18446744073709551616 is
    // 2^64, one more than fits.
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty string, expected a semver version"},
        {" vvV ", "empty string, expected a semver version"},
        {"latest", "unexpected character 'l' while parsing major version number"},
        {"release-1", "unexpected character 'r' while parsing major version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"1.2.3.4", "unexpected character '.' after patch version number"},
        {"1.2.3 beta", "unexpected character ' ' after patch version number"},
        {"1,2,3", "unexpected character ',' after major version number"},
        {"1.x.3", "unexpected character 'x' while parsing minor version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.00.3", "invalid leading zero in minor version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3-rc.1_x", "unexpected character '_' after pre-release identifier"},
        {"1.2.3+b!", "unexpected character '!' after build metadata"},
        {"1.2.3-é", "empty identifier segment in pre-release identifier"},
        {"1.2.3é", "unexpected character 'é' after patch version number"},
    };
    for (const auto& [text, cause] : cases) {
        SCOPED_TRACE(text);
        const auto version = github::parse_version(text);
        ASSERT_FALSE(version);
        // Two messages are expected: the outer one quotes the text as it was given, the inner one
        // names the cause. For " vvV " the quote keeps the spaces and letters although the cause
        // speaks of an empty string.
        EXPECT_EQ(version.error().messages(),
                  (std::vector<std::string>{"versao semver invalida: " + text, cause}));
    }
}

TEST(CompareVersions, FollowsPrecedenceThenBuildMetadata)
{
    // Each version is newer than the one after it.
    const std::vector<std::string> newest_first = {
        // Build metadata: text after digits, "01" after "1", anything after none.
        "2.0.0",         "1.10.0",        "1.9.9",          "1.0.0+b",     "1.0.0+2",
        "1.0.0+01",      "1.0.0+1",       "1.0.0",          "1.0.0-rc.10", "1.0.0-rc.2",
        "1.0.0-rc.1",    "1.0.0-beta.11", "1.0.0-beta.2",   "1.0.0-beta",  "1.0.0-alpha.beta",
        "1.0.0-alpha.1", "1.0.0-alpha",   "1.0.0-2",        "1.0.0-1",     "0.9.0",
    };
    // The 20 versions give 19 neighbouring pairs. The test i + 1 < size() also holds for an empty
    // list, where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < newest_first.size(); ++i) {
        SCOPED_TRACE(newest_first[i] + " > " + newest_first[i + 1]);
        const SemanticVersion a = parsed(newest_first[i]);
        const SemanticVersion b = parsed(newest_first[i + 1]);
        EXPECT_TRUE(github::is_newer(a, b));
        // The reverse check catches an order that calls each of the two newer than the other.
        EXPECT_FALSE(github::is_newer(b, a));
    }
    EXPECT_FALSE(github::is_newer(parsed("v1.0.0"), parsed("1.0.0")));
    EXPECT_EQ(github::compare(parsed("1.0.0-rc.1+x"), parsed("1.0.0-rc.1+x")), std::strong_ordering::equal);
    // Numeric identifiers beyond 64 bits still compare by value.
    EXPECT_TRUE(github::is_newer(parsed("1.0.0-100000000000000000000"), parsed("1.0.0-99999999999999999999")));
    EXPECT_TRUE(github::is_newer(parsed("1.0.0+100000000000000000000"), parsed("1.0.0+099999999999999999999")));
}

TEST(NeedsUpdate, UsesTheEffectiveInstalledVersion)
{
    struct Case {
        std::optional<std::string> installed;
        std::optional<std::string> inventory;
        std::string release;
        bool update;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "1.0.0", true},
        {"2.0.0", std::nullopt, "2.0.0", false},
        {"2.1.0", std::nullopt, "2.0.0", false}, // never a downgrade
        {"1.9.0", std::nullopt, "2.0.0", true},
        {std::nullopt, "1.0.0", "1.0.0", false},
        {std::nullopt, "1.0.0", "1.0.1", true},
        {"2.0.0", "1.0.0", "1.5.0", false}, // the recorded version wins over the inventory's
        // Browser-style installed versions: one to four numbers, missing ones are 0.
        {"1.4", std::nullopt, "1.4.0", false},
        {"1.4", std::nullopt, "v1.4.1", true},
        {"1", std::nullopt, "1.0.0", false},
        {std::nullopt, "1.4", "1.4.0", false},
        {"1.4.0.2", std::nullopt, "1.4.0", false}, // the fourth part ranks after the patch
        {"1.4.0.2", std::nullopt, "1.4.1", true},
        {"1.3.9.9", std::nullopt, "1.4.0", true},
        {"1.4.0.0", std::nullopt, "1.4.0", false},
        {"1.10", std::nullopt, "1.9.0", false}, // numbers, not text
        {"1.4", std::nullopt, "1.4.0-rc.1", false}, // a pre-release comes before the release
        {"1.4", std::nullopt, "1.4.0+7", false}, // such a version cannot carry build metadata
        // Neither can a manifest's semantic version: a tag's build metadata alone would
        // offer the same version for ever.
        {"1.4.0", std::nullopt, "1.4.0+7", false},
        {"1.4.0+6", std::nullopt, "1.4.0+7", true}, // with metadata on both sides it orders
        {"1.2.3.4.5", std::nullopt, "1.0.0", true}, // neither kind of version
        {"1..2", std::nullopt, "1.0.0", true},
        {"1.2a", std::nullopt, "1.0.0", true},
        {"abc", std::nullopt, "1.0.0", true},
        {"", std::nullopt, "1.0.0", true},
        {"18446744073709551616.0", std::nullopt, "1.0.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed.value_or("none") + " / " + c.inventory.value_or("none") + " vs " + c.release);
        config::AppConfig settings;
        settings.installed_version = c.installed;
        settings.inventory.version = c.inventory;
        // Presence decides here, not whether the text can be read: an empty recorded version is
        // still returned as it is.
        EXPECT_EQ(github::installed_version_of(settings), c.installed ? c.installed : c.inventory);
        EXPECT_EQ(github::needs_update(parsed(c.release), settings), c.update);
    }
}

TEST(CompareWithInstalled, NamesTheOrderOrNothing)
{
    using std::strong_ordering;
    struct Case {
        std::string release;
        std::string installed;
        // The order of the release relative to the installed version, so greater means the release
        // is newer; nullopt if the installed text cannot be read.
        std::optional<strong_ordering> order;
    };
    const Case cases[] = {
        {"2.1.0", "2.0.0", strong_ordering::greater},
        {"2.1.0", "2.1", strong_ordering::equal},
        {"2.1.0", " 2.1.0.0 ", strong_ordering::equal},
        {"2.1.0", "2.1.0.1", strong_ordering::less},
        {"2.1.0", "3", strong_ordering::less},
        {"2.1.0-beta", "2.1", strong_ordering::less},
        {"2.1.0", "2.1.0-beta", strong_ordering::greater},
        {"2.1.0", "two", std::nullopt},
        // A manifest carries no build metadata: the tag's does not make it newer.
        {"2.0.0+build.5", "2.0.0", strong_ordering::equal},
        {"2.0.0+build.5", "2.0", strong_ordering::equal},
        {"2.0.1+build.5", "2.0.0", strong_ordering::greater},
        {"2.0.0+build.5", "2.0.0+build.4", strong_ordering::greater},
        {"2.0.0", "2.0.0+build.4", strong_ordering::less},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release + " vs " + c.installed);
        EXPECT_EQ(github::compare_with_installed(parsed(c.release), c.installed), c.order);
    }
    // The result has four places whatever the text: 7 becomes 7, 0, 0, 0. Unlike parse_version,
    // this one takes no leading v, and a closing dot is refused because no number follows it.
    EXPECT_EQ(github::parse_browser_version("1.4.0.2"), (std::array<std::uint64_t, 4>{1, 4, 0, 2}));
    EXPECT_EQ(github::parse_browser_version("7"), (std::array<std::uint64_t, 4>{7, 0, 0, 0}));
    EXPECT_EQ(github::parse_browser_version("v1.4"), std::nullopt);
    EXPECT_EQ(github::parse_browser_version("1.4."), std::nullopt);
}

} // namespace
