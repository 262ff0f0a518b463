/*
 * Checks which font files, characters and sizes the theme ends up with for a given language and
 * set of candidate files. Most tests make a headless ImGui context, then ask the theme for its
 * font chains, its glyph set or a baked font. Changes of language and requests for more glyphs
 * only mark the fonts as outdated; the next frame rebuilds them, so tests look at the mark first,
 * run an empty frame, and then look for the glyphs. The theme's font state is shared, which is why
 * one context is ended before the next case starts.
 */
#include "theme/theme.hpp"

#include "core/unicode.hpp"
#include "i18n/text_tables.hpp"
#include "support/temp_dir.hpp"
#include "theme/headless_imgui.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test_support::HeadlessImGui;
using test_support::TempDir;
using theme::Family;
using Names = std::vector<std::string>;

// Type and count are deduced from the list, so a new icon needs no other change here. The knight
// is not included; it is checked on its own where the symbols face is tested.
constexpr std::array k_icons{theme::icon::download_simple, theme::icon::circle,      theme::icon::spinner_gap,
                             theme::icon::check_circle,    theme::icon::sparkle,     theme::icon::warning,
                             theme::icon::arrow_right,     theme::icon::arrows_clockwise, theme::icon::tag};

// Names a character in failure messages, padded to at least four digits: 0x416 becomes U+0416. The
// buffer has room for all eight digits of a 32-bit value.
std::string hex(char32_t code_point)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
    return text;
}

// Tells whether the font really holds the character. FindGlyph() would return the fallback glyph
// for a missing one and so hide the gap. A font that was not baked counts as not having it. Where
// ImWchar has 16 bits, a code point above 0xFFFF would be cut, so 0x1F600 would be looked up as
// 0xF600.
bool has_glyph(Family family, float size, char32_t code_point)
{
    const ImFont* font = theme::baked_font(family, size);
    return font && font->FindGlyphNoFallback(static_cast<ImWchar>(code_point)) != nullptr;
}

TEST(ThemeFonts, LoadFirstReadableTakesTheFirstFileThatReads)
{
    TempDir dir;
    test_support::write_file(dir / "a.ttf", "first");
    test_support::write_file(dir / "b.ttf", "second");
    test_support::write_file(dir / "empty.ttf", "");
    const std::string a = (dir / "a.ttf").string();
    const std::string b = (dir / "b.ttf").string();
    const std::string empty = (dir / "empty.ttf").string();
    const std::string missing = (dir / "missing.ttf").string();
    const std::string folder = dir.path().string();

    struct Case {
        const char* name;
        Names paths;
        // No value means that nothing could be read, which differs from an empty string: an empty
        // file is readable and ends the search.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the first of two readable files", {a, b}, "first"},
        {"a missing file is skipped", {missing, b}, "second"},
        {"a folder is skipped", {folder, a}, "first"},
        {"an empty file reads", {empty, a}, ""},
        {"none readable", {missing, folder}, std::nullopt},
        {"no candidates", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = theme::load_first_readable(c.paths);
        // Has to agree before the contents are compared, since an expected value is dereferenced
        // below.
        ASSERT_EQ(bytes.has_value(), c.expected.has_value());
        if (bytes) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.expected);
        }
    }
}

TEST(ThemeFonts, FamiliesHoldOnlyFontsWithDataAndBoldAlwaysResolves)
{
    TempDir dir;
    const theme::FontCandidates system = theme::system_font_candidates();
    const auto system_ui = theme::load_first_readable(system.ui);
    // The bytes are sliced below, so the test cannot go on without them. The slice also relies on
    // the font having at least 2000 bytes.
    ASSERT_TRUE(system_ui) << "the system's text fonts are missing; run scripts/setup";
    test_support::write_file(dir / "text.ttf", "plain text, not a font");
    // Begins like a real font and then breaks off, so looking at the header alone would not be
    // enough to turn it down.
    test_support::write_file(dir / "truncated.ttf", std::string(system_ui->begin(), system_ui->begin() + 2000));
    const std::string missing = (dir / "missing.ttf").string();
    const std::string not_a_font = (dir / "text.ttf").string();
    const std::string truncated = (dir / "truncated.ttf").string();

    const Names cjk{"cjk-ja", "cjk-zh"};
    // Puts the CJK faces just before the last name, which is the built-in font: {"mono",
    // "default"} becomes {"mono", "cjk-ja", "cjk-zh", "default"}. The list must not be empty.
    const auto with_cjk = [&](Names names) {
        names.insert(names.end() - 1, cjk.begin(), cjk.end());
        return names;
    };
    const Names proportional = with_cjk({"ui", "phosphor", "symbols", "default"});
    // Bold text takes the bold CJK faces before the regular ones.
    const Names bold_cjk{"cjk-ja-bold", "cjk-zh-bold", "cjk-ja", "cjk-zh"};
    const auto with_bold_cjk = [&](Names names) {
        names.insert(names.end() - 1, bold_cjk.begin(), bold_cjk.end());
        return names;
    };
    // Only the text face is missing from this chain. The altered candidates below change nothing
    // but `bold`, so the bold CJK faces are still expected.
    const Names bold_without_bold_face = with_bold_cjk({"ui", "phosphor", "symbols", "default"});

    auto no_bold = system;
    no_bold.bold = {missing};
    auto unusable_bold = system;
    unusable_bold.bold = {not_a_font, truncated, missing};
    // Puts two unusable files ahead of the real candidates: the search has to pass over a file
    // that reads but is no font, as well as over one that is missing.
    auto late_bold = system;
    late_bold.bold.insert(late_bold.bold.begin(), {missing, not_a_font});
    // With no candidates at all, the icon font and the built-in font are still expected, as
    // neither depends on the system's files.
    const theme::FontCandidates nothing{};

    struct Case {
        const char* name;
        theme::FontCandidates fonts;
        Names proportional, bold, mono;
    };
    const Case cases[] = {
        {"every file present", system, proportional,
         with_bold_cjk({"ui-bold", "ui", "phosphor", "symbols", "default"}), with_cjk({"mono", "default"})},
        {"no bold file", no_bold, proportional, bold_without_bold_face, with_cjk({"mono", "default"})},
        {"bold files that are not fonts", unusable_bold, proportional, bold_without_bold_face,
         with_cjk({"mono", "default"})},
        {"bold found after unusable files", late_bold, proportional,
         with_bold_cjk({"ui-bold", "ui", "phosphor", "symbols", "default"}),
         with_cjk({"mono", "default"})},
        {"no system font at all", nothing, {"phosphor", "default"}, {"phosphor", "default"}, {"default"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessImGui imgui(i18n::Language::En, c.fonts);
        EXPECT_EQ(theme::family_fonts(Family::Proportional), c.proportional);
        EXPECT_EQ(theme::family_fonts(Family::UiBold), c.bold);
        EXPECT_EQ(theme::family_fonts(Family::Monospace), c.mono);
        for (const Family family : {Family::Proportional, Family::UiBold, Family::Monospace})
            EXPECT_TRUE(has_glyph(family, 14.0f, U'A'));
        // Draws with the bold family once in every case, so a chain without a bold face is also
        // used in a real frame and not just listed.
        imgui.frame_in_window([] {
            theme::push_font(Family::UiBold, 14.0f);
            ImGui::TextUnformatted("Bold");
            theme::pop_font();
        });
    }
}

TEST(ThemeFonts, IconsAndInterfaceCharactersAreBaked)
{
    struct Case {
        i18n::Language language;
        std::vector<char32_t> characters;
    };
    // The language's own letters (Japanese kana and a kanji only Japanese uses), the
    // ellipsis and the dash, and the other languages' names for themselves, in every
    // family: CJK is merged as a fallback everywhere.
    const Case cases[] = {
        {i18n::Language::Tr, {U'ş', U'İ', U'ğ', U'…', U'—', U'日', U'語', U'中'}},
        {i18n::Language::Ja, {U'ー', U'済', U'。', U'ç', U'中', U'文'}},
        {i18n::Language::Zh, {U'版', U'。', U'ş', U'本'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(i18n::code(c.language)));
        HeadlessImGui imgui(c.language);
        // Monospace is left out because its chain has no icon font, as the expected lists in the
        // test above show.
        for (const auto& [family, size] : {std::pair{Family::UiBold, 14.0f}, {Family::Proportional, 13.0f},
                                           {Family::Proportional, 22.0f}}) {
            for (const char32_t icon_code : k_icons) {
                SCOPED_TRACE(hex(icon_code));
                EXPECT_TRUE(has_glyph(family, size, icon_code));
            }
        }
        for (const char32_t character : c.characters) {
            SCOPED_TRACE(hex(character));
            EXPECT_TRUE(has_glyph(Family::Proportional, 14.0f, character));
            EXPECT_TRUE(has_glyph(Family::UiBold, 30.0f, character));
            EXPECT_TRUE(has_glyph(Family::Monospace, 13.0f, character));
        }
    }
}

// Every character of the texts `language` shows, found in `set` (ascending).
void expect_texts_covered(const std::vector<char32_t>& set, i18n::Language language)
{
    // Walks through the text one decoded character at a time. Control characters below 0x20, such
    // as line breaks, are skipped because they need no glyph. The set must be in ascending order,
    // or the binary search could miss a character that is there.
    const auto expect_covered = [&](std::string_view text) {
        SCOPED_TRACE(std::string(text));
        while (!text.empty()) {
            const core::DecodedChar decoded = core::decode_utf8(text);
            text.remove_prefix(decoded.length);
            if (decoded.code_point < 0x20) continue;
            EXPECT_TRUE(std::binary_search(set.begin(), set.end(), decoded.code_point)) << hex(decoded.code_point);
        }
    };
    SCOPED_TRACE(std::string(i18n::code(language)));
    const i18n::TextTable& table = i18n::texts_for(language);
    for (const std::string_view text : table.texts) expect_covered(text);
    // These messages are separate fields of the table, so the loop over `texts` does not reach
    // them.
    expect_covered(table.msg_updated_to);
    expect_covered(table.msg_downloading_percent);
    expect_covered(table.tray_missing_advice);
    expect_covered(i18n::error_text(i18n::ErrorKind::Download, language));
    // The language chooser lists every language by its own name.
    for (const i18n::Language other : i18n::k_languages) expect_covered(i18n::display_name(other));
}

TEST(ThemeFonts, GlyphSetIsTheShownLanguagesTextsAndNoMore)
{
    // Ideographs that only the Japanese or only the Chinese texts use.
    constexpr char32_t japanese_only = U'済';
    constexpr char32_t chinese_only = U'载';
    struct Case {
        i18n::Language language;
        // Characters that must be missing from both the glyph set and the baked font. Japanese and
        // Chinese each leave out the other's ideograph, and the Latin languages leave out both.
        std::vector<char32_t> absent;
    };
    const Case cases[] = {
        {i18n::Language::En, {japanese_only, chinese_only}},
        {i18n::Language::Fr, {japanese_only, chinese_only}},
        {i18n::Language::Ja, {chinese_only}},
        {i18n::Language::Zh, {japanese_only}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(i18n::code(c.language)));
        HeadlessImGui imgui(c.language);
        const std::vector<char32_t> set = theme::glyph_set();
        expect_texts_covered(set, c.language);
        // Only used glyphs: no whole Cyrillic block, no ideograph the texts do not contain.
        for (const char32_t unused : {U'Ж', U'龍', U'鬱'})
            EXPECT_FALSE(std::binary_search(set.begin(), set.end(), unused)) << hex(unused);
        for (const char32_t other : c.absent) {
            EXPECT_FALSE(std::binary_search(set.begin(), set.end(), other)) << hex(other);
            // The set says what was asked for and the font what was baked. Checking both catches a
            // glyph that got into the atlas by another way.
            EXPECT_FALSE(has_glyph(Family::Proportional, 14.0f, other)) << hex(other);
        }
    }
    // The Latin languages' letters all lie in the blocks baked anyway: one atlas serves
    // them all, and switching between them rebuilds nothing.
    std::vector<char32_t> english;
    {
        HeadlessImGui imgui(i18n::Language::En);
        english = theme::glyph_set();
        // Without the others' ideographs, every family and size fits half of a
        // 2048 x 2048 texture.
        const ImFontAtlas& atlas = *imgui.io().Fonts;
        // Compares the area, so a tall and a wide texture pass alike: 1024 * 2048 is 2097152
        // pixels, half of 2048 * 2048.
        EXPECT_LE(atlas.TexWidth * atlas.TexHeight, 1024 * 2048);
    }
    // Requires equal sets, not just covered texts: one extra character would be enough to make a
    // switch between these languages rebuild the atlas.
    for (const i18n::Language latin :
         {i18n::Language::PtBr, i18n::Language::Es, i18n::Language::Tr, i18n::Language::Fr}) {
        HeadlessImGui imgui(latin);
        EXPECT_EQ(theme::glyph_set(), english) << i18n::code(latin);
    }
}

TEST(ThemeFonts, ChoosingALanguageAddsItsGlyphsForTheNextFrame)
{
    HeadlessImGui imgui(i18n::Language::En);
    constexpr char32_t japanese_only = U'済';
    constexpr char32_t chinese_only = U'载';
    // Shows that the glyph is missing at first, so that finding it later proves the rebuild added
    // it.
    ASSERT_FALSE(has_glyph(Family::UiBold, 22.0f, japanese_only));

    theme::set_font_language(i18n::Language::Ja);
    // Choosing the language marks the fonts and extends the glyph set at once, while the atlas
    // itself waits for the next frame.
    EXPECT_TRUE(theme::fonts_need_rebuild());
    expect_texts_covered(theme::glyph_set(), i18n::Language::Ja);
    // The frame draws nothing; it is run for the rebuild that comes with it.
    imgui.frame([] {});
    EXPECT_FALSE(theme::fonts_need_rebuild());
    for (const auto& [family, size] :
         {std::pair{Family::Proportional, 11.5f}, {Family::UiBold, 22.0f}, {Family::Monospace, 13.0f}})
        EXPECT_TRUE(has_glyph(family, size, japanese_only));

    // Back and forth: what was added stays, so only a new language or a new order of the
    // CJK faces rebuilds.
    theme::set_font_language(i18n::Language::En);
    // English and Japanese put the CJK faces in the same order, and the Japanese glyphs are
    // already baked, so neither step asks for anything new.
    EXPECT_FALSE(theme::fonts_need_rebuild());
    theme::set_font_language(i18n::Language::Ja);
    EXPECT_FALSE(theme::fonts_need_rebuild());
    EXPECT_TRUE(has_glyph(Family::Proportional, 14.0f, japanese_only));
    theme::set_font_language(i18n::Language::Zh);
    // Chinese needs a rebuild for two reasons: its own ideographs are missing, and its face has to
    // move ahead of the Japanese one.
    EXPECT_TRUE(theme::fonts_need_rebuild());
    imgui.frame([] {});
    EXPECT_TRUE(has_glyph(Family::Proportional, 14.0f, chinese_only));
    // The Japanese glyph was added two languages ago and must outlast this rebuild too.
    EXPECT_TRUE(has_glyph(Family::Proportional, 14.0f, japanese_only));
}

TEST(ThemeFonts, RequiredGlyphsAreBakedByTheNextRebuild)
{
    HeadlessImGui imgui;
    ASSERT_FALSE(theme::fonts_need_rebuild());

    // Already baked (the languages' own names are, in any language), or beyond what 16-bit
    // ImGui can bake: nothing to do.
    theme::require_glyphs("Ready. 日本語 中文 İndir");
    theme::require_glyphs("\U0001F600");
    EXPECT_FALSE(theme::fonts_need_rebuild());

    // Guards the test itself: if this letter were baked from the start, the request below would
    // have nothing to do.
    ASSERT_FALSE(has_glyph(Family::Proportional, 14.0f, U'Ж'));
    // A mixed text, as a file path may be. Its Latin letters are already there; the Cyrillic ones
    // and the ideograph make the rebuild necessary.
    theme::require_glyphs("/home/Жанна/龍");
    EXPECT_TRUE(theme::fonts_need_rebuild());
    imgui.frame([] {});
    EXPECT_FALSE(theme::fonts_need_rebuild());
    // One size from each family, since a rebuild must add the new characters to all of them and
    // not just to the body font.
    for (const auto& [family, size] :
         {std::pair{Family::Proportional, 12.5f}, {Family::UiBold, 22.0f}, {Family::Monospace, 13.0f}}) {
        EXPECT_TRUE(has_glyph(family, size, U'Ж'));
        EXPECT_TRUE(has_glyph(family, size, U'龍'));
    }

    // A character that no font has is asked for once, not on every frame that shows it.
    theme::require_glyphs("\uFDD0");
    // U+FDD0 is a Unicode noncharacter, so no font is expected to supply it. The first request
    // still leads to a rebuild; after that the character must count as dealt with, though it has
    // no glyph.
    EXPECT_TRUE(theme::fonts_need_rebuild());
    imgui.frame([] {});
    theme::require_glyphs("\uFDD0");
    EXPECT_FALSE(theme::fonts_need_rebuild());
}

TEST(ThemeFonts, CjkFaceOfTheInterfaceLanguageComesFirst)
{
    struct Case {
        i18n::Language language;
        Names proportional;
    };
    // English and Japanese share one order and only Chinese swaps the two CJK faces. The steps
    // after the loop build on this: Japanese to French keeps the atlas, French to Chinese does
    // not.
    const Case cases[] = {
        {i18n::Language::En, {"ui", "phosphor", "symbols", "cjk-ja", "cjk-zh", "default"}},
        {i18n::Language::Ja, {"ui", "phosphor", "symbols", "cjk-ja", "cjk-zh", "default"}},
        {i18n::Language::Zh, {"ui", "phosphor", "symbols", "cjk-zh", "cjk-ja", "default"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(i18n::code(c.language)));
        HeadlessImGui imgui(c.language);
        EXPECT_EQ(theme::family_fonts(Family::Proportional), c.proportional);
    }

    HeadlessImGui imgui(i18n::Language::Ja);
    // The brand mark's knight is in no text face here; the symbols face supplies it.
    EXPECT_TRUE(has_glyph(Family::UiBold, 14.0f, theme::icon::knight));
    theme::set_font_language(i18n::Language::Fr);
    // French texts need no letters beyond those already baked, and the order of the faces stays
    // the same.
    EXPECT_FALSE(theme::fonts_need_rebuild());
    theme::set_font_language(i18n::Language::Zh);
    EXPECT_TRUE(theme::fonts_need_rebuild());
    imgui.frame([] {});
    // Bold CJK text takes the bold faces first, the regular ones for what they lack.
    EXPECT_EQ(theme::family_fonts(Family::UiBold), (Names{"ui-bold", "ui", "phosphor", "symbols", "cjk-zh-bold",
                                                          "cjk-ja-bold", "cjk-zh", "cjk-ja", "default"}));
}

TEST(ThemeFonts, WithoutTextFacesLettersComeFromTheBuiltInFontNotTheIconFont)
{
    // A system without any of the text faces (wine has no Segoe UI): the icon font stands
    // first in the chain, but its empty Latin glyphs must not hide the built-in font's.
    HeadlessImGui imgui(i18n::Language::En, theme::FontCandidates{});
    for (const Family family : {Family::Proportional, Family::UiBold}) {
        SCOPED_TRACE(static_cast<int>(family));
        const ImFont* font = theme::baked_font(family, 14.0f);
        ASSERT_NE(font, nullptr);
        for (const char32_t letter : {U'a', U'z', U'R', U'.'}) {
            SCOPED_TRACE(hex(letter));
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(letter));
            ASSERT_NE(glyph, nullptr);
            // Finding a glyph is not enough here, because an empty one from the icon font would be
            // found as well. It has to be visible and to move the pen forward.
            EXPECT_TRUE(glyph->Visible);
            EXPECT_GT(glyph->AdvanceX, 0.0f);
        }
        // The other side of the rule: passing over the icon font's Latin glyphs must not cost its
        // icons.
        EXPECT_TRUE(has_glyph(family, 14.0f, theme::icon::download_simple));
    }
}

TEST(ThemeFonts, PushFontGivesTheRequestedSize)
{
    HeadlessImGui imgui;
    // The sizes the views use are baked as they are, so their text is not scaled.
    for (const auto& [family, size] :
         {std::pair{Family::Proportional, 11.5f}, {Family::Proportional, 12.5f}, {Family::Proportional, 13.0f},
          {Family::Proportional, 14.0f}, {Family::Proportional, 15.0f}, {Family::Proportional, 22.0f},
          {Family::Proportional, 26.0f}, {Family::UiBold, 11.0f}, {Family::UiBold, 11.5f}, {Family::UiBold, 14.0f},
          {Family::UiBold, 22.0f}, {Family::UiBold, 30.0f}, {Family::Monospace, 13.0f}}) {
        SCOPED_TRACE(size);
        // Stops before the next line would dereference a null font.
        ASSERT_NE(theme::baked_font(family, size), nullptr);
        // Compares exactly: a font baked at a nearby size would have to be scaled, which this test
        // is there to rule out.
        EXPECT_EQ(theme::baked_font(family, size)->FontSize, size);
    }

    imgui.frame_in_window([] {
        EXPECT_EQ(ImGui::GetFont(), theme::baked_font(Family::Proportional, theme::text_size::body));
        theme::push_font(Family::UiBold, 18.0f); // between baked sizes: scaled
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 18.0f);
        // The 18 pixel text is this font scaled by 18 / 22, about 0.82. As the font itself does
        // not change here, the scale has to be reset separately, or the text would stay at 18.
        theme::push_font(Family::UiBold, 22.0f); // the same font as the scaled one
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 22.0f);
        theme::push_font(Family::Monospace, 13.0f);
        EXPECT_EQ(ImGui::GetFont(), theme::baked_font(Family::Monospace, 13.0f));
        theme::pop_font();
        // Each pop must bring back the scale along with the font: first 22 unscaled, then 18
        // scaled, and at the end the body size.
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 22.0f);
        theme::pop_font();
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 18.0f);
        // ImGui keeps a font scale for each window, so a scaled size could be lost on entering a
        // child window. It is checked inside one while 18 is in force.
        ImGui::BeginChild("inner", {100.0f, 100.0f});
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 18.0f);
        ImGui::EndChild();
        theme::pop_font();
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), theme::text_size::body);
    });
}

} // namespace
