#include "github/version.hpp"

#include "core/unicode.hpp"
#include "i18n/text_tables.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace github {

namespace {

enum class Part { Major, Minor, Patch, PreRelease, Build };

std::string_view name_of(Part part)
{
    switch (part) {
    case Part::Major: return "major version number";
    case Part::Minor: return "minor version number";
    case Part::Patch: return "patch version number";
    case Part::PreRelease: return "pre-release identifier";
    case Part::Build: return "build metadata";
    }
    return "";
}

// The first character of `text` in single quotes, with control characters escaped.
std::string quoted_first_char(std::string_view text)
{
    const core::DecodedChar c = core::decode_utf8(text);
    std::string out = "'";
    switch (c.code_point) {
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    default:
        if (c.code_point < 0x20 || c.code_point == 0x7F) {
            constexpr char hex[] = "0123456789abcdef";
            out += "\\u{";
            if (c.code_point >= 0x10) out += hex[c.code_point >> 4];
            out += hex[c.code_point & 0xF];
            out += '}';
        } else {
            core::append_utf8(out, c.code_point);
        }
    }
    return out + "'";
}

// Reads the version text from left to right, failing with the parser's description.
class Parser {
public:
    explicit Parser(std::string_view text) : rest_(text) {}

    core::Result<SemanticVersion> run()
    {
        SemanticVersion version;
        version.major = TRY(number(Part::Major));
        TRY(expect_dot(Part::Major));
        version.minor = TRY(number(Part::Minor));
        TRY(expect_dot(Part::Minor));
        version.patch = TRY(number(Part::Patch));

        Part last = Part::Patch;
        if (take('-')) {
            version.pre_release = TRY(identifiers(Part::PreRelease));
            last = Part::PreRelease;
        }
        if (take('+')) {
            version.build = TRY(identifiers(Part::Build));
            last = Part::Build;
        }
        if (!rest_.empty())
            return core::fail("unexpected character " + quoted_first_char(rest_) + " after " +
                              std::string(name_of(last)));
        return version;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static bool is_identifier_char(char c)
    {
        return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    }

    bool take(char c)
    {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }

    core::Result<std::uint64_t> number(Part part)
    {
        std::uint64_t value = 0;
        std::size_t length = 0;
        while (length < rest_.size() && is_digit(rest_[length])) {
            if (value == 0 && length > 0)
                return core::fail("invalid leading zero in " + std::string(name_of(part)));
            const auto digit = static_cast<std::uint64_t>(rest_[length] - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return core::fail("value of " + std::string(name_of(part)) + " exceeds u64::MAX");
            value = value * 10 + digit;
            ++length;
        }
        if (length == 0) {
            if (rest_.empty())
                return core::fail("unexpected end of input while parsing " +
                                  std::string(name_of(part)));
            return core::fail("unexpected character " + quoted_first_char(rest_) +
                              " while parsing " + std::string(name_of(part)));
        }
        rest_.remove_prefix(length);
        return value;
    }

    core::Result<> expect_dot(Part after)
    {
        if (take('.')) return {};
        if (rest_.empty())
            return core::fail("unexpected end of input while parsing " + std::string(name_of(after)));
        return core::fail("unexpected character " + quoted_first_char(rest_) + " after " +
                          std::string(name_of(after)));
    }

    // One or more dot-separated identifiers. Numeric pre-release identifiers may not have
    // leading zeros; build identifiers may.
    core::Result<std::string> identifiers(Part part)
    {
        std::size_t length = 0;
        for (;;) {
            std::size_t segment = 0;
            bool has_non_digit = false;
            while (length + segment < rest_.size() && is_identifier_char(rest_[length + segment])) {
                has_non_digit = has_non_digit || !is_digit(rest_[length + segment]);
                ++segment;
            }
            if (segment == 0)
                return core::fail("empty identifier segment in " + std::string(name_of(part)));
            if (part == Part::PreRelease && segment > 1 && !has_non_digit && rest_[length] == '0')
                return core::fail("invalid leading zero in " + std::string(name_of(part)));
            length += segment;
            if (length < rest_.size() && rest_[length] == '.') {
                ++length;
                continue;
            }
            break;
        }
        std::string taken(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return taken;
    }

    std::string_view rest_;
};

std::vector<std::string_view> split_identifiers(std::string_view text)
{
    std::vector<std::string_view> parts;
    if (text.empty()) return parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Digits of arbitrary length by value: more significant digits win, then the digits
// themselves. Leading zeros are ignored here; the caller breaks ties on length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b)
{
    const auto significant = [](std::string_view s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const std::string_view x = significant(a);
    const std::string_view y = significant(b);
    if (x.size() != y.size()) return x.size() <=> y.size();
    return x.compare(y) <=> 0;
}

// One identifier against another: numbers by value, numbers before text, text by ASCII.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b)
{
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        if (const auto by_value = compare_numeric(a, b); by_value != 0) return by_value;
        // Equal values: only build metadata can differ here ("1" before "01").
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less
                                                 : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b)
{
    const auto xs = split_identifiers(a);
    const auto ys = split_identifiers(b);
    for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i)
        if (const auto order = compare_identifier(xs[i], ys[i]); order != 0) return order;
    return xs.size() <=> ys.size();
}

} // namespace

core::Result<SemanticVersion> parse_version(std::string_view text)
{
    std::string_view rest = core::trim_unicode_space(text);
    while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    const std::string context =
        std::string(i18n::base_text(i18n::ErrorKind::InvalidSemver)) + ": " + std::string(text);
    if (rest.empty())
        return core::fail(core::Error("empty string, expected a semver version").with_context(context));
    return core::with_context(Parser(rest).run(), context);
}

std::string to_string(const SemanticVersion& version)
{
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b)
{
    if (const auto order = a.major <=> b.major; order != 0) return order;
    if (const auto order = a.minor <=> b.minor; order != 0) return order;
    if (const auto order = a.patch <=> b.patch; order != 0) return order;

    // A release comes after its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (const auto order = compare_identifier_lists(a.pre_release, b.pre_release); order != 0)
        return order;

    // Build metadata breaks the remaining ties; no metadata comes first.
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifier_lists(a.build, b.build);
}

bool is_newer(const SemanticVersion& a, const SemanticVersion& b) { return compare(a, b) > 0; }

std::optional<std::string> installed_version_of(const config::AppConfig& config)
{
    if (config.installed_version) return config.installed_version;
    return config.inventory.version;
}

std::optional<std::array<std::uint64_t, 4>> parse_browser_version(std::string_view text)
{
    std::string_view rest = core::trim_unicode_space(text);
    std::array<std::uint64_t, 4> parts{};
    for (std::size_t index = 0;; ++index) {
        if (index == parts.size()) return std::nullopt;
        const auto dot = rest.find('.');
        const std::string_view number = rest.substr(0, dot);
        if (!all_digits(number)) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : number) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        parts[index] = value;
        if (dot == std::string_view::npos) return parts;
        rest.remove_prefix(dot + 1);
    }
}

std::optional<std::strong_ordering> compare_with_installed(const SemanticVersion& release, std::string_view installed)
{
    if (const auto semantic = parse_version(installed)) {
        // An extension's manifest cannot carry build metadata, so an installed version
        // without any says nothing about the release's: a tag "2.0.0+build.5" over a
        // manifest's "2.0.0" is that version, not a newer one.
        if (semantic->build.empty() && !release.build.empty()) {
            SemanticVersion without_build = release;
            without_build.build.clear();
            return compare(without_build, *semantic);
        }
        return compare(release, *semantic);
    }
    const auto browser = parse_browser_version(installed);
    if (!browser) return std::nullopt;
    const std::array<std::uint64_t, 4> numbers{release.major, release.minor, release.patch, 0};
    if (const auto order = numbers <=> *browser; order != 0) return order;
    return release.pre_release.empty() ? std::strong_ordering::equal : std::strong_ordering::less;
}

bool needs_update(const SemanticVersion& release, const config::AppConfig& config)
{
    const auto installed = installed_version_of(config);
    if (!installed) return true;
    const auto order = compare_with_installed(release, *installed);
    return !order || *order > 0;
}

} // namespace github
