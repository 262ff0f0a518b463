#pragma once

#include <string>
#include <vector>

// The system's font files the window may use. Each list is in order of preference; files
// that are not installed are still listed, the caller takes the first it can read.
namespace platform {

// One face of a font file: `index` picks the face inside a collection (.ttc), 0 otherwise.
struct FontFace {
    std::string path; // UTF-8
    int index = 0;

    friend bool operator==(const FontFace&, const FontFace&) = default;
};

// Which regional glyph forms a CJK face draws.
enum class CjkForm { Japanese, SimplifiedChinese };

// Regular sans-serif text faces.
[[nodiscard]] std::vector<std::string> ui_font_candidates();
// Bold (or heavier) companions of the regular faces.
[[nodiscard]] std::vector<std::string> bold_font_candidates();
// Monospaced faces.
[[nodiscard]] std::vector<std::string> mono_font_candidates();
// A face with symbols the text faces may lack (the chess knight of the brand mark).
[[nodiscard]] std::vector<std::string> symbol_font_candidates();
// Faces that cover Japanese and Chinese with the glyph forms of `form`.
[[nodiscard]] std::vector<FontFace> cjk_font_candidates(CjkForm form);
// Bold companions of those faces, for the bold family.
[[nodiscard]] std::vector<FontFace> cjk_bold_font_candidates(CjkForm form);

} // namespace platform
