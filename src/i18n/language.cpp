#include "i18n/language.hpp"

#include "i18n/table_text.hpp"

// A language in the enumeration but missing here, or in `k_languages`, is a compile error.
#pragma GCC diagnostic error "-Wswitch"

namespace i18n {

namespace {

struct LanguageNames {
    Text code;
    Text display_name;
};

constexpr LanguageNames names_of(Language language)
{
    switch (language) {
    case Language::En: return {"en", "English"};
    case Language::PtBr: return {"pt-br", "Português (Brasil)"};
    case Language::Es: return {"es", "Español"};
    case Language::Ja: return {"ja", "日本語"};
    case Language::Tr: return {"tr", "Türkçe"};
    case Language::Zh: return {"zh", "中文"};
    case Language::Fr: return {"fr", "Français"};
    }
    return {"?", "?"}; // a value outside the enumeration
}

// `k_languages` ends with the last enumerator: the value after it has no names.
static_assert(names_of(static_cast<Language>(k_language_count)).code == "?",
              "a language of the enumeration is missing from k_languages");

} // namespace

std::string_view code(Language language) { return names_of(language).code; }

std::optional<Language> language_from_code(std::string_view text)
{
    for (const Language language : k_languages)
        if (code(language) == text) return language;
    return std::nullopt;
}

std::string_view display_name(Language language) { return names_of(language).display_name; }

} // namespace i18n
