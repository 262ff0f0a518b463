#include "ui/text.hpp"

#include "core/unicode.hpp"
#include "theme/imgui_text.hpp"
#include "ui/main_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <vector>

namespace ui {

namespace {

constexpr std::string_view k_ellipsis = "\u2026";

// The capital of `c`, or `c` when it has a single-character capital of none. The few
// characters whose capital is two characters are handled by the caller.
char32_t upper_of(char32_t c)
{
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c < 0xB5) return c;
    if (c == 0xB5) return 0x39C; // micro sign: Greek capital mu
    if ((c >= 0xE0 && c <= 0xFE) && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    // Latin Extended-A pairs capital and small letters side by side; where the pairs start
    // on an odd code point the small letter is the even one.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c & 1) ? c - 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    if (c == 0x131) return U'I'; // dotless i
    if (c == 0x17F) return U'S'; // long s
    // Greek: final sigma joins sigma; the accented small letters have accented capitals.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    // Cyrillic.
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    // Full-width Latin, used inside CJK text.
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
    return c;
}

} // namespace

std::string upper_case(std::string_view text) { return upper_case(text, i18n::Language::En); }

std::string upper_case(std::string_view text, i18n::Language language)
{
    const bool turkish = language == i18n::Language::Tr;
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const core::DecodedChar decoded = core::decode_utf8(text);
        if (!decoded.valid) {
            out.append(text.substr(0, decoded.length));
        } else if (turkish && decoded.code_point == U'i') {
            core::append_utf8(out, 0x130);
        } else if (decoded.code_point == 0xDF) {
            out += "SS";
        } else if (decoded.code_point == 0x149) {
            core::append_utf8(out, 0x2BC); // apostrophe n: modifier apostrophe, N
            out += 'N';
        } else {
            core::append_utf8(out, upper_of(decoded.code_point));
        }
        text.remove_prefix(decoded.length);
    }
    return out;
}

std::string elide_to_width(std::string_view text, float width)
{
    const auto width_of = [](std::string_view part) {
        return theme::calc_text_size(part).x;
    };
    if (width_of(text) <= width) return std::string(text);

    // Cut only between characters: every prefix ends where a decoded character ends.
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < text.size();) {
        at += core::decode_utf8(text.substr(at)).length;
        ends.push_back(at);
    }
    // The longest prefix that still fits with the ellipsis after it; widths grow with the
    // prefix, so a binary search finds it.
    std::size_t fitting = 0; // number of characters kept
    std::size_t low = 1, high = ends.size();
    std::string candidate;
    while (low <= high) {
        const std::size_t middle = low + (high - low) / 2;
        candidate.assign(text.substr(0, ends[middle - 1]));
        candidate += k_ellipsis;
        if (width_of(candidate) <= width) {
            fitting = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    std::string_view kept = text.substr(0, fitting == 0 ? 0 : ends[fitting - 1]);
    // "word …" reads worse than "word…".
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
    if (kept.empty() && width_of(k_ellipsis) > width) return {};
    std::string elided(kept);
    elided += k_ellipsis;
    return elided;
}

namespace {

// Ideographs, kana, hangul and full-width forms: a line may break before and after each.
bool breaks_anywhere(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

// Closing marks that never start a line in CJK text.
bool never_starts_a_line(char32_t c)
{
    return c == U'、' || c == U'。' || c == U'，' || c == U'．' || c == U'：' || c == U'；' || c == U'？' ||
           c == U'！' || c == U'）' || c == U'」' || c == U'』' || c == U'】' || c == U'〕' || c == U'〉' ||
           c == U'》' || c == U'ー' || c == U'・';
}

} // namespace

std::vector<std::string_view> atoms_of(std::string_view text)
{
    std::vector<std::string_view> atoms;
    std::size_t word_start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const core::DecodedChar decoded = core::decode_utf8(text.substr(at));
        const std::size_t length = std::max<std::size_t>(1, decoded.length);
        const char32_t c = decoded.code_point;
        if (never_starts_a_line(c) && (word_start != std::string_view::npos || !atoms.empty())) {
            // Onto the piece before it: the word under way, or the last piece.
            if (word_start == std::string_view::npos) {
                const std::string_view last = atoms.back();
                if (last != " " && last != "\n") {
                    atoms.back() = std::string_view(last.data(), last.size() + length);
                    at += length;
                    continue;
                }
            }
        }
        const bool alone = c == U' ' || c == U'\n' || breaks_anywhere(c);
        if (alone && !never_starts_a_line(c)) {
            if (word_start != std::string_view::npos) atoms.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
            atoms.push_back(text.substr(at, length));
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
        at += length;
    }
    if (word_start != std::string_view::npos) atoms.push_back(text.substr(word_start));
    return atoms;
}

std::string wrap_to_width(std::string_view text, float width)
{
    const auto width_of = [](std::string_view part) { return theme::calc_text_size(part).x; };
    std::string out;
    std::string line;
    float line_width = 0.0f;
    const auto end_line = [&] {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!out.empty() || !line.empty()) out += line;
        out += '\n';
        line.clear();
        line_width = 0.0f;
    };
    for (const std::string_view atom : atoms_of(text)) {
        if (atom == "\n") {
            end_line();
            continue;
        }
        if (atom == " " && line.empty()) continue;
        const float atom_width = width_of(atom);
        if (atom != " " && line_width + atom_width > width && !line.empty()) end_line();
        if (atom != " " && atom_width > width) {
            // Longer than a whole line: broken between characters.
            for (std::size_t at = 0; at < atom.size();) {
                const std::size_t length = std::max<std::size_t>(1, core::decode_utf8(atom.substr(at)).length);
                const std::string_view character = atom.substr(at, length);
                const float character_width = width_of(character);
                if (line_width + character_width > width && !line.empty()) end_line();
                line += character;
                line_width += character_width;
                at += length;
            }
            continue;
        }
        line += atom;
        line_width += atom_width;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    return out;
}

std::string elide_middle_to_width(std::string_view text, float width)
{
    const auto width_of = [](std::string_view part) { return theme::calc_text_size(part).x; };
    if (width_of(text) <= width) return std::string(text);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        at += std::max<std::size_t>(1, core::decode_utf8(text.substr(at)).length);
    }
    // `kept` characters in all, the start's half rounded up; the width grows with `kept`,
    // so a binary search finds the most that fit.
    const auto shown = [&](std::size_t kept) {
        const std::size_t head = (kept + 1) / 2;
        const std::size_t tail = kept / 2;
        std::string out(text.substr(0, head < starts.size() ? starts[head] : text.size()));
        out += k_ellipsis;
        if (tail > 0) out += text.substr(starts[starts.size() - tail]);
        return out;
    };
    std::size_t low = 1, high = starts.size() - 1, fitting = 0;
    while (low <= high) {
        const std::size_t middle = low + (high - low) / 2;
        if (width_of(shown(middle)) <= width) {
            fitting = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    if (fitting == 0 && width_of(k_ellipsis) > width) return {};
    return shown(fitting);
}

std::string elide_middle(std::string_view text, std::size_t limit)
{
    // Where each character starts; a malformed byte counts as one character.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        at += std::max<std::size_t>(1, core::decode_utf8(text.substr(at)).length);
    }
    if (starts.size() <= limit) return std::string(text);
    const std::size_t kept = limit >= 4 ? (limit - 4) / 2 : 0;
    std::string shown(text.substr(0, starts[kept]));
    shown += k_ellipsis;
    if (kept > 0) shown += text.substr(starts[starts.size() - kept]);
    return shown;
}

} // namespace ui
