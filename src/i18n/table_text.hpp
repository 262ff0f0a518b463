#pragma once

#include <cstddef>
#include <string_view>

namespace i18n {

namespace detail {
// Not defined on purpose: calling it while a table is built at compile time is what makes
// a bad entry a compile error, with this name in the message.
void a_text_of_the_tables_is_empty();
} // namespace detail

// One text of the translation tables. It can only be made from a non-empty string literal,
// at compile time, and it has no default: a table row that leaves out a language, or a
// language's table that leaves out a text, does not compile (the missing entry would be
// default-made). Otherwise it is the std::string_view it derives from.
class Text : public std::string_view {
public:
    Text() = delete;

    template <std::size_t N>
    consteval Text(const char (&literal)[N]) : std::string_view(literal, N - 1)
    {
        if (N <= 1) detail::a_text_of_the_tables_is_empty();
    }

    // The two text slots that no key uses.
    [[nodiscard]] static consteval Text unassigned() { return Text(std::string_view()); }

private:
    explicit constexpr Text(std::string_view text) : std::string_view(text) {}
};

// How many "{}" `pattern` holds.
[[nodiscard]] constexpr std::size_t placeholder_count(std::string_view pattern)
{
    std::size_t count = 0;
    for (auto at = pattern.find("{}"); at != std::string_view::npos; at = pattern.find("{}", at + 2)) ++count;
    return count;
}

} // namespace i18n
