/*
 * Checks the text helpers of the user interface: upper-casing by Unicode rules with the Turkish
 * exception, shortening at the end or in the middle to a pixel width, and wrapping to a width. The
 * casing tests are plain tables. The others need real font metrics, so they run inside a headless
 * ImGui frame, push a font, and measure each result with that same font. They check properties
 * such as fitting, valid UTF-8 and unchanged remaining text instead of fixed strings, so they
 * don't depend on exact glyph widths.
 */
#include "ui/text.hpp"

#include "core/unicode.hpp"
#include "theme/headless_imgui.hpp"
#include "theme/imgui_text.hpp"
#include "ui/main_window.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

namespace {

using test_support::HeadlessImGui;

TEST(UiText, UpperCaseFollowsUnicodeNotTheCLocale)
{
    struct Case {
        std::string_view text, expected;
    };
    // The malformed case is written as two adjacent literals because a hex escape takes in every
    // hex digit after it: "\xFFb" would be read as one oversized escape, as b is a hex digit. The
    // "ß" case shows that a result can have more letters than its input.
    const Case cases[] = {
        {"Versions", "VERSIONS"},
        {"Sürümler", "SÜRÜMLER"},
        {"Yüklü sürüm", "YÜKLÜ SÜRÜM"},
        {"iİıI", "IİII"}, // no Turkish tailoring: dotted i is I, İ stays, dotless ı is I
        {"ğşç", "ĞŞÇ"},
        {"Versões disponíveis", "VERSÕES DISPONÍVEIS"},
        {"àéêèñœÿ", "ÀÉÊÈÑŒŸ"},
        {"straße", "STRASSE"},
        {"версии", "ВЕРСИИ"},
        {"バージョン 版本", "バージョン 版本"},
        {"ｖｅｒ 1.2", "ＶＥＲ 1.2"},
        {"", ""},
        {"a\xFF" "b", "A\xFF" "B"}, // malformed bytes pass through
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(ui::upper_case(c.text), c.expected);
    }
}

TEST(UiText, TurkishCapitalsKeepTheDotOfI)
{
    struct Case {
        std::string_view text, turkish;
    };
    const Case cases[] = {
        {"Eklenti klasörü", "EKLENTİ KLASÖRÜ"},
        {"Eklenti güncelleyici", "EKLENTİ GÜNCELLEYİCİ"},
        {"Sürümler", "SÜRÜMLER"},
        {"Menü", "MENÜ"},
        {"iİıI", "İİII"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(ui::upper_case(c.text, i18n::Language::Tr), c.turkish);
        // Only Turkish tailors the i.
        for (const i18n::Language language : i18n::k_languages) {
            // Each other language must give the same result as the call without a language, so the
            // Turkish words double as a check that the tailoring does not leak.
            if (language != i18n::Language::Tr) {
                EXPECT_EQ(ui::upper_case(c.text, language), ui::upper_case(c.text));
            }
        }
    }
}

TEST(UiText, ElideToWidthKeepsWholeCharactersAndFits)
{
    HeadlessImGui imgui;
    // The measuring calls need a current font, which exists only within a frame, so the whole test
    // body runs inside the callback. The pushed font has to be popped before the callback ends to
    // keep ImGui's font stack balanced.
    imgui.frame_in_window([] {
        theme::push_font(theme::Family::Proportional, 12.5f);
        const auto width_of = [](const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; };

        const std::string ready = "Ready.";
        // A width exactly equal to the text's own still counts as fitting, so nothing is cut at
        // the boundary.
        EXPECT_EQ(ui::elide_to_width(ready, width_of(ready)), ready);
        EXPECT_EQ(ui::elide_to_width("", 0.0f), "");

        const std::string texts[] = {
            "Checking release of the extension at /home/someone/extensions/veltrano",
            "Atualizado para 1.4.0. Recarregue a extensão se necessário.",
            "已更新到 1.4.0。如有需要，请重新加载扩展。",
            "インストール済みのバージョンを確認しています…",
            "İndiriliyor... 42%",
        };
        for (const std::string& text : texts) {
            // All fractions are below one, so each text must be cut and must end with an ellipsis.
            // The multi-byte scripts make a cut at an arbitrary byte show up as invalid UTF-8.
            for (const float fraction : {0.9f, 0.5f, 0.2f}) {
                const float width = width_of(text) * fraction;
                SCOPED_TRACE(text + " at " + std::to_string(fraction));
                const std::string elided = ui::elide_to_width(text, width);
                EXPECT_TRUE(core::is_valid_utf8(elided));
                EXPECT_TRUE(elided.ends_with("\u2026"));
                EXPECT_LE(width_of(elided), width);
                // The ellipsis is three bytes in UTF-8, so its length is taken from the literal
                // and not counted as one. What is left must be an untouched beginning of the text,
                // with no space before the ellipsis.
                const std::string kept = elided.substr(0, elided.size() - std::string_view("\u2026").size());
                EXPECT_TRUE(text.starts_with(kept));
                EXPECT_FALSE(kept.ends_with(" "));
            }
        }
        // Too narrow even for the ellipsis.
        EXPECT_EQ(ui::elide_to_width("Ready.", 1.0f), "");
        theme::pop_font();
    });
}

// Regression: at the window's smallest width the folder's path was cut by the card's edge,
// mid-character and with no ellipsis.
TEST(UiText, ElideMiddleToWidthKeepsBothEndsAndFits)
{
    HeadlessImGui imgui;
    imgui.frame_in_window([] {
        theme::push_font(theme::Family::Monospace, 13.0f);
        const auto width_of = [](const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; };
        const std::string paths[] = {
            "/home/someone/extensions/VeltranoExtension",
            "C:\\Users\\Ana\\Extensões\\Veltrano\\extensão",
            "/home/佐藤/拡張機能/VeltranoExtension",
        };
        for (const std::string& path : paths) {
            EXPECT_EQ(ui::elide_middle_to_width(path, width_of(path)), path);
            for (const float fraction : {0.8f, 0.5f, 0.25f}) {
                const float width = width_of(path) * fraction;
                SCOPED_TRACE(path + " at " + std::to_string(fraction));
                const std::string shown = ui::elide_middle_to_width(path, width);
                EXPECT_TRUE(core::is_valid_utf8(shown));
                EXPECT_LE(width_of(shown), width);
                const auto cut = shown.find("\u2026");
                // The position is used as a substring index below, so the test stops here when
                // there is no ellipsis.
                ASSERT_NE(cut, std::string::npos);
                EXPECT_TRUE(path.starts_with(shown.substr(0, cut)));
                EXPECT_TRUE(path.ends_with(shown.substr(cut + std::string_view("\u2026").size())));
                // At least one character of the path's start must remain, even at a quarter of its
                // width.
                EXPECT_GT(cut, 0u);
            }
        }
        EXPECT_EQ(ui::elide_middle_to_width("/a/b", 1.0f), "");
        theme::pop_font();
    });
}

} // namespace

// Regression: the Chinese download question broke inside "manifest.json", as ImGui's own
// wrapping breaks only at spaces and after a dot.
TEST(UiText, WrapToWidthBreaksBetweenIdeographsButNotInsideWords)
{
    // The context is built for Chinese, while the texts also cover Japanese and English under the
    // same checks.
    HeadlessImGui imgui(i18n::Language::Zh);
    imgui.frame_in_window([] {
        theme::push_font(theme::Family::Proportional, 13.0f);
        const auto width_of = [](std::string_view text) { return theme::calc_text_size(text).x; };
        const std::string texts[] = {
            "此文件夹不为空（12 项），且没有 manifest.json。其中的文件将被保留。你也可以改为安装到新的子文件夹 VeltranoExtension 中。",
            "このフォルダーは空ではなく (12 項目)、manifest.json がありません。中のファイルはそのまま残ります。",
            "This folder is not empty (12 entries) and has no manifest.json. Its files stay as they are.",
        };
        for (const std::string& text : texts) {
            for (const float width : {120.0f, 200.0f, 330.0f}) {
                SCOPED_TRACE(text + " at " + std::to_string(width));
                const std::string wrapped = ui::wrap_to_width(text, width);
                std::string joined;
                std::size_t start = 0;
                std::size_t lines = 0;
                // The comparison includes the end so that the last line, which has no newline
                // after it, is handled too. For "ab\ncd" the start goes 0, 3, 6: the lines are 0
                // to 2 and 3 to 5, and 6 is past the size of 5, which ends the loop.
                while (start <= wrapped.size()) {
                    const std::size_t end = std::min(wrapped.find('\n', start), wrapped.size());
                    const std::string_view line = std::string_view(wrapped).substr(start, end - start);
                    ++lines;
                    EXPECT_LE(width_of(line), width) << line;
                    // An ideographic full stop or a fullwidth comma has to stay with the character
                    // before it, so no line may begin with one.
                    EXPECT_FALSE(line.starts_with("\u3002") || line.starts_with("\uff0c")) << line;
                    joined += line;
                    start = end + 1;
                }
                EXPECT_GT(lines, 1u);
                EXPECT_NE(wrapped.find("manifest.json"), std::string::npos) << wrapped;
                // Only the spaces at the breaks went.
                std::string without_spaces = text;
                // Wrapping may drop the spaces where it breaks, so spaces are removed from both
                // sides before comparing. The line breaks are already gone from the joined text,
                // so a lost, added or reordered character still fails.
                std::erase(without_spaces, ' ');
                std::erase(joined, ' ');
                EXPECT_EQ(joined, without_spaces);
            }
        }
        // Text that fits comes back unchanged, and a newline already in the text is kept as a
        // break.
        EXPECT_EQ(ui::wrap_to_width("short", 500.0f), "short");
        EXPECT_EQ(ui::wrap_to_width("two\nlines", 500.0f), "two\nlines");
        theme::pop_font();
    });
}
