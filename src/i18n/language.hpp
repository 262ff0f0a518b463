#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace i18n {

// The interface languages, in the order the language chooser lists them. A language added
// here must be added to `k_languages` too (language.cpp does not compile until it is), and
// then every table of texts fails to compile until it has the language's texts.
enum class Language : std::uint8_t { En, PtBr, Es, Ja, Tr, Zh, Fr };

inline constexpr std::array k_languages{
    Language::En, Language::PtBr, Language::Es, Language::Ja,
    Language::Tr, Language::Zh,   Language::Fr,
};
inline constexpr std::size_t k_language_count = k_languages.size();

// The code stored in the configuration file ("en", "pt-br", ...).
[[nodiscard]] std::string_view code(Language language);

// The language whose code is exactly `code` (case matters), or nothing.
[[nodiscard]] std::optional<Language> language_from_code(std::string_view code);

// The language's own name for itself ("English", "日本語", ...), whatever the interface
// language is.
[[nodiscard]] std::string_view display_name(Language language);

[[nodiscard]] constexpr std::size_t index_of(Language language)
{
    return static_cast<std::size_t>(language);
}

// The tables are indexed by `index_of`, so the list must be the enumeration in its order.
static_assert([] {
    for (std::size_t i = 0; i < k_language_count; ++i)
        if (index_of(k_languages[i]) != i) return false;
    return true;
}());

} // namespace i18n
