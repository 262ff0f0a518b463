#pragma once

#include "i18n/language.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text helpers of the views that do not depend on ImGui.
namespace ui {

// `text` in capitals by Unicode's default full case mapping for the scripts the interface
// uses (Latin, Greek, Cyrillic, full-width Latin): "Sürümler" becomes "SÜRÜMLER", "ß" "SS",
// "i" "I". Characters without a capital, and malformed bytes, pass unchanged.
[[nodiscard]] std::string upper_case(std::string_view text);

// The same in the casing rules of `language`: in Turkish "i" becomes "İ" (and "ı" "I"),
// so "Eklenti klasörü" reads "EKLENTİ KLASÖRÜ"; every other language is as above.
[[nodiscard]] std::string upper_case(std::string_view text, i18n::Language language);

// `text` whole when it has at most `limit` characters (Unicode characters, not bytes);
// otherwise its first and last (limit - 4) / 2 characters around "…": 46 gives 21 + 1 + 21.
[[nodiscard]] std::string elide_middle(std::string_view text, std::size_t limit);

// The pieces a line may break between, in order: words (which keep their dots, so that
// "manifest.json" stays whole), single spaces, single line breaks and single ideographs
// (CJK text breaks between any two), with the punctuation that may not start a line kept
// on the piece before it.
[[nodiscard]] std::vector<std::string_view> atoms_of(std::string_view text);

} // namespace ui
