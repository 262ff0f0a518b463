#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {

inline constexpr char32_t k_replacement_character = U'\uFFFD';

// One step of UTF-8 decoding at the front of `bytes`. A malformed sequence yields the
// replacement character and the length of its maximal valid prefix (at least one byte),
// the unit that lossy decoding replaces.
struct DecodedChar {
    char32_t code_point = k_replacement_character;
    std::size_t length = 0;
    bool valid = false;
};
[[nodiscard]] DecodedChar decode_utf8(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// `bytes` with every malformed sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// UTF-16 to UTF-8. The strict form refuses a lone surrogate; the lossy form replaces it.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);
[[nodiscard]] std::string utf16_to_utf8_lossy(std::u16string_view text);
[[nodiscard]] std::u16string utf8_to_utf16_lossy(std::string_view text);

// True for the characters with Unicode's White_Space property.
[[nodiscard]] bool is_unicode_space(char32_t code_point);

// `text` without Unicode white space at either end.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

} // namespace core
