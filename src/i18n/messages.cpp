#include "i18n/text_tables.hpp"

namespace i18n {

const TextTable& texts_for(Language language) { return detail::k_text_tables[index_of(language)]; }

std::string format_message(std::string_view message_template, std::string_view value)
{
    constexpr std::string_view placeholder = "{}";
    const auto at = message_template.find(placeholder);
    if (at == std::string_view::npos) return std::string(message_template);
    std::string out;
    out.reserve(message_template.size() + value.size());
    out.append(message_template.substr(0, at));
    out.append(value);
    out.append(message_template.substr(at + placeholder.size()));
    return out;
}

std::string_view base_text(ErrorKind kind)
{
    return detail::k_error_kind_texts[static_cast<std::size_t>(kind)].base;
}

std::string_view error_text(ErrorKind kind, Language language)
{
    return detail::k_error_kind_texts[static_cast<std::size_t>(kind)].by_language[index_of(language)];
}

std::string localize_error(std::string_view failure, Language language)
{
    std::string text(failure);
    for (const detail::ErrorKindTexts& kind : detail::k_error_kind_texts) {
        const std::string_view replacement = kind.by_language[index_of(language)];
        if (replacement == kind.base) continue;
        std::string replaced;
        std::size_t from = 0;
        for (auto at = text.find(kind.base); at != std::string::npos;
             at = text.find(kind.base, from)) {
            replaced.append(text, from, at - from);
            replaced.append(replacement);
            from = at + kind.base.size();
        }
        if (from == 0) continue;
        replaced.append(text, from);
        text = std::move(replaced);
    }
    return text;
}

} // namespace i18n
