#include "i18n/language.hpp"

namespace i18n {

namespace {

struct LanguageNames {
    std::string_view code;
    std::string_view display_name;
};

constexpr std::array<LanguageNames, k_language_count> k_names{{
    {"en", "English"},
    {"pt-br", "Português (Brasil)"},
    {"es", "Español"},
    {"ja", "日本語"},
    {"tr", "Türkçe"},
    {"zh", "中文"},
    {"fr", "Français"},
}};

} // namespace

std::string_view code(Language language) { return k_names[index_of(language)].code; }

std::optional<Language> language_from_code(std::string_view text)
{
    for (const Language language : k_languages)
        if (code(language) == text) return language;
    return std::nullopt;
}

std::string_view display_name(Language language)
{
    return k_names[index_of(language)].display_name;
}

} // namespace i18n
