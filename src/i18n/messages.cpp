#include "i18n/text_tables.hpp"

#include <algorithm>
#include <vector>

namespace i18n {

namespace {

constexpr std::string_view k_placeholder = "{}";
// Between two messages of a failure.
constexpr std::string_view k_message_separator = ": ";

std::vector<std::string_view> pieces_of(std::string_view pattern)
{
    std::vector<std::string_view> pieces;
    for (auto at = pattern.find(k_placeholder); at != std::string_view::npos; at = pattern.find(k_placeholder)) {
        pieces.push_back(pattern.substr(0, at));
        pattern.remove_prefix(at + k_placeholder.size());
    }
    pieces.push_back(pattern);
    return pieces;
}

// A context that joins two messages ("{}; rollback falhou: {}"): its middle text is one
// more separator between messages.
struct Join {
    std::string_view separator;
    std::string_view translated;
};

struct Boundary {
    std::size_t at = std::string_view::npos;
    std::string_view separator;
    std::string_view translated;
};

// Rewrites the failure contexts at the start of each message. A value that is not followed
// by a text of its context runs to the next separator, so a path that itself holds ": "
// is cut there: its rest is then copied as it is, never lost.
class ContextRewriter {
public:
    explicit ContextRewriter(Language language) : language_(index_of(language))
    {
        for (const detail::FailureContextTexts& context : failure_contexts()) {
            const auto pieces = pieces_of(context.base);
            const auto translated = pieces_of(context.by_language[language_]);
            if (pieces.size() != translated.size()) continue; // a broken row is left out
            if (pieces.size() == 3 && pieces.front().empty() && pieces.back().empty())
                joins_.push_back({pieces[1], translated[1]});
            else
                messages_.push_back(&context);
        }
        // The longest opening text first, so that "nao foi possivel criar rollback de {}"
        // is tried before "nao foi possivel criar {}".
        std::ranges::stable_sort(messages_, [](const auto* a, const auto* b) {
            return pieces_of(a->base).front().size() > pieces_of(b->base).front().size();
        });
    }

    std::string run(std::string_view text) const
    {
        std::string out;
        out.reserve(text.size() + text.size() / 2);
        std::size_t pos = 0;
        for (;;) {
            pos = rewrite_message_start(text, pos, out);
            const Boundary next = next_boundary(text, pos);
            if (next.at == std::string_view::npos) {
                out.append(text.substr(pos));
                return out;
            }
            out.append(text.substr(pos, next.at - pos));
            out.append(next.translated);
            pos = next.at + next.separator.size();
        }
    }

private:
    Boundary next_boundary(std::string_view text, std::size_t from) const
    {
        Boundary best{text.find(k_message_separator, from), k_message_separator, k_message_separator};
        for (const Join& join : joins_) {
            const auto at = text.find(join.separator, from);
            if (at < best.at) best = {at, join.separator, join.translated};
        }
        return best;
    }

    bool at_boundary_or_end(std::string_view text, std::size_t pos) const
    {
        return pos == text.size() || next_boundary(text, pos).at == pos;
    }

    // Appends the message that starts at `pos`, translated when a context matches it whole,
    // and returns where the match ended (`pos` itself when nothing matched).
    std::size_t rewrite_message_start(std::string_view text, std::size_t pos, std::string& out) const
    {
        for (const detail::FailureContextTexts* context : messages_) {
            const auto pieces = pieces_of(context->base);
            if (!text.substr(pos).starts_with(pieces.front())) continue;
            std::size_t cursor = pos + pieces.front().size();
            std::vector<std::string_view> values;
            bool matched = true;
            for (std::size_t i = 1; i < pieces.size() && matched; ++i) {
                const std::string_view after = pieces[i];
                std::size_t end = after.empty() ? next_boundary(text, cursor).at : text.find(after, cursor);
                if (after.empty() && end == std::string_view::npos) end = text.size();
                matched = end != std::string_view::npos && end > cursor;
                if (!matched) break;
                values.push_back(text.substr(cursor, end - cursor));
                cursor = end + after.size();
            }
            if (!matched || !at_boundary_or_end(text, cursor)) continue;

            const auto translated = pieces_of(context->by_language[language_]);
            for (std::size_t i = 0; i < translated.size(); ++i) {
                if (i > 0) out.append(values[i - 1]);
                out.append(translated[i]);
            }
            return cursor;
        }
        return pos;
    }

    std::size_t language_;
    std::vector<const detail::FailureContextTexts*> messages_;
    std::vector<Join> joins_;
};

} // namespace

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

std::string format_message(std::string_view message_template, std::initializer_list<std::string_view> values)
{
    std::string out;
    for (const std::string_view value : values) {
        const auto at = message_template.find(k_placeholder);
        if (at == std::string_view::npos) break;
        out.append(message_template.substr(0, at));
        out.append(value);
        message_template.remove_prefix(at + k_placeholder.size());
    }
    out.append(message_template);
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
    if (language == Language::PtBr) return text;
    return ContextRewriter(language).run(text);
}

} // namespace i18n
