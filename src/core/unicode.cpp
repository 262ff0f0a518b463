/*
 * Decodes, checks and converts UTF-8 and UTF-16 text, and trims Unicode white space. decode_utf8
 * reads one character off the front of a view; its callers loop by removing the length it reports,
 * which is at least one for non-empty input, so they always advance. append_utf8 is the matching
 * encoder, through which the UTF-16 walk writes its output. The strict and lossy functions differ
 * only in whether malformed input ends the work or becomes U+FFFD.
 */
#include "core/unicode.hpp"

namespace core {

namespace {

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

} // namespace

DecodedChar decode_utf8(std::string_view bytes)
{
    // The length is 0 here, so a loop that advances by it must test for emptiness first.
    if (bytes.empty()) return {};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t length = 0;
    char32_t code_point = 0;
    // The bounds of the second byte are what rules out overlong forms, surrogates and
    // values above U+10FFFF (RFC 3629's table).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they reach the last branch together with stray
    // continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        // E0 followed by 80 to 9F would encode a value below U+0800; ED followed by A0 to BF would
        // encode a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {k_replacement_character, 1, false};
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return {k_replacement_character, i, false};
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool in_range = i == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
        // The offending byte is not consumed: E2 82 41 reports length 2, and the next call decodes
        // 41 as 'A'.
        if (!in_range) return {k_replacement_character, i, false};
        // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const DecodedChar c = decode_utf8(bytes);
        if (!c.valid) return false;
        bytes.remove_prefix(c.length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || is_surrogate(c)) c = k_replacement_character;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    // Only a starting size: a single malformed byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const DecodedChar c = decode_utf8(bytes);
        if (c.valid)
            out.append(bytes.substr(0, c.length));
        else
            append_utf8(out, k_replacement_character);
        bytes.remove_prefix(c.length);
    }
    return out;
}

namespace {

// Walks UTF-16 code units; `on_lone` decides what a lone surrogate becomes and whether
// the walk goes on.
template <typename OnLone>
bool walk_utf16(std::u16string_view text, std::string& out, OnLone on_lone)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (is_surrogate(unit)) {
            if (!on_lone(out)) return false;
        } else {
            append_utf8(out, unit);
        }
    }
    return true;
}

} // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    if (!walk_utf16(text, out, [](std::string&) { return false; })) return std::nullopt;
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text)
{
    std::string out;
    walk_utf16(text, out, [](std::string& o) {
        append_utf8(o, k_replacement_character);
        return true;
    });
    return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view text)
{
    std::u16string out;
    // Enough for any input, since no character takes more UTF-16 units than UTF-8 bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        const DecodedChar c = decode_utf8(text);
        // A malformed sequence needs no test of its own: its code point is already U+FFFD, which
        // fits one unit.
        if (c.code_point >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction, whose upper bits 0x3D give D83D and
            // lower ten bits 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((c.code_point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c.code_point - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c.code_point);
        }
        text.remove_prefix(c.length);
    }
    return out;
}

bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text)
{
    while (!text.empty()) {
        const DecodedChar c = decode_utf8(text);
        if (!c.valid || !is_unicode_space(c.code_point)) break;
        text.remove_prefix(c.length);
    }
    // Trailing side: step back to the start of the last character before decoding it.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Goes back over at most three continuation bytes, as a UTF-8 character has no more than
        // four bytes.
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])) &&
               text.size() - start < 4)
            --start;
        const DecodedChar c = decode_utf8(text.substr(start));
        // The character must end exactly where the text does. With a space followed by a stray 80,
        // `start` lands on the space, whose length 1 falls short of the end, so trimming stops and
        // both bytes stay.
        if (!c.valid || start + c.length != text.size() || !is_unicode_space(c.code_point)) break;
        text.remove_suffix(c.length);
    }
    return text;
}

} // namespace core
