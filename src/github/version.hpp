#pragma once

#include "config/app_config.hpp"
#include "core/error.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace github {

// A Semantic Versioning 2.0.0 version. The pre-release and build texts are kept exactly as
// parsed (their identifiers joined by ".") and are empty when absent.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses a version after trimming Unicode white space and every leading "v" or "V".
// Failure: "versao semver invalida: {text as given}" over the parser's description.
[[nodiscard]] core::Result<SemanticVersion> parse_version(std::string_view text);

// The canonical form: "1.4.0", "2.0.0-rc.1+build.7".
[[nodiscard]] std::string to_string(const SemanticVersion& version);

// The order of versions: Semantic Versioning's precedence, then build metadata (empty
// first, identifiers compared like pre-release ones, "1" before "01") as a last tie-break.
[[nodiscard]] std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

// True when `a` comes after `b`.
[[nodiscard]] bool is_newer(const SemanticVersion& a, const SemanticVersion& b);

// The version the extension folder is taken to hold: the recorded installed version, else
// the inventory's version, else nothing.
[[nodiscard]] std::optional<std::string> installed_version_of(const config::AppConfig& config);

// An installed version as a browser accepts it in an extension's manifest: one to four
// dot-separated integers ("1.4", "1.4.0.2"). Missing parts are 0. Nothing when `text`
// (after trimming white space) is not of that form.
[[nodiscard]] std::optional<std::array<std::uint64_t, 4>> parse_browser_version(std::string_view text);

// Where the release stands against an installed version text. A text that parses as a
// semantic version is ordered as `compare` does, but for the release's build metadata
// where the installed text has none (a manifest never has any). Otherwise a browser-style version is
// compared by its numbers: major, minor and patch against the release's, then its fourth
// part against 0 (so 1.4.0.2 comes after 1.4.0); at equal numbers a pre-release comes
// before it, and build metadata, which such a version cannot carry, does not count.
// Nothing when the text is neither.
[[nodiscard]] std::optional<std::strong_ordering> compare_with_installed(const SemanticVersion& release,
                                                                         std::string_view installed);

// True when the release should be installed: nothing is installed, the installed version
// is neither a semantic nor a browser-style version, or the release comes after it.
[[nodiscard]] bool needs_update(const SemanticVersion& release, const config::AppConfig& config);

} // namespace github
