/*
 * Checks that a font atlas read back from its cache file is the same as one baked from the font
 * files, and that a cache which no longer fits is baked again and rewritten. The main path is
 * install(): it sets up fonts in a fresh ImGui context, then copies the atlas, one drawn frame and
 * the font lists into plain values that outlive the context. Tests call it with no cache, with a
 * new cache and with a written one, and compare the results. The display scale is shared by the
 * whole process, so tests that change it set it back to 1. The last test leaves the file handling
 * out and feeds altered bytes straight to the atlas reader.
 */
#include "theme/font_cache.hpp"
#include "theme/theme.hpp"

#include "support/temp_dir.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace {

using test_support::TempDir;
using theme::AtlasOrigin;
using theme::Family;

// An ImGui context of its own, current while it lives.
class Context {
public:
    // Remembers the context that was current before, so that contexts can be nested.
    // CreateContext() leaves an already current context in place, hence the explicit switch in the
    // body.
    Context() : outer_(ImGui::GetCurrentContext()), context_(ImGui::CreateContext())
    {
        ImGui::SetCurrentContext(context_);
        // Without a file name ImGui neither loads nor saves window settings, so runs cannot
        // influence one another through an ini file.
        ImGui::GetIO().IniFilename = nullptr;
    }
    // A copy would destroy the same context a second time.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context()
    {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(outer_);
    }

private:
    // Declared before context_ because members are initialised in this order: the outer context
    // has to be read before CreateContext() can make the new one current.
    ImGuiContext* outer_;
    ImGuiContext* context_;
};

// Everything the renderer and the layout take from the atlas.
struct AtlasPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    std::vector<float> numbers; // texture coordinates, font metrics, every glyph, the indexes
    std::vector<int> characters; // fallback, ellipsis and dot characters, glyph code points, the index

    // Compares member by member, floats without tolerance: an atlas read back must match to the
    // last bit of its numbers, not just look alike.
    friend bool operator==(const AtlasPicture&, const AtlasPicture&) = default;
};

// Flattens the atlas into plain vectors in a fixed order, so that two atlases can be compared
// after their contexts are gone. The pixel pointer belongs to the atlas, which is why the pixels
// are copied, one byte for each. Asking for the texture builds an atlas that has not been built
// yet.
AtlasPicture picture_of(ImFontAtlas& atlas)
{
    AtlasPicture picture;
    unsigned char* pixels = nullptr;
    atlas.GetTexDataAsAlpha8(&pixels, &picture.width, &picture.height);
    picture.pixels.assign(pixels, pixels + std::size_t(picture.width) * std::size_t(picture.height));
    auto& n = picture.numbers;
    auto& c = picture.characters;
    n.insert(n.end(), {atlas.TexUvScale.x, atlas.TexUvScale.y, atlas.TexUvWhitePixel.x, atlas.TexUvWhitePixel.y});
    for (const ImVec4& line : atlas.TexUvLines) n.insert(n.end(), {line.x, line.y, line.z, line.w});
    for (const ImFont* font : atlas.Fonts) {
        n.insert(n.end(), {font->FontSize, font->Ascent, font->Descent, font->FallbackAdvanceX});
        // The glyph count goes in too, so glyphs shifted from one font to the next cannot yield
        // the same flat list. A font without a fallback glyph is marked by -1, which no code point
        // equals.
        c.insert(c.end(), {font->FallbackChar, font->EllipsisChar, font->DotChar, font->Glyphs.Size,
                           font->FallbackGlyph ? int(font->FallbackGlyph->Codepoint) : -1});
        for (const ImFontGlyph& g : font->Glyphs) {
            c.insert(c.end(), {int(g.Codepoint), int(g.Visible), int(g.Colored)});
            n.insert(n.end(), {g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1});
        }
        n.insert(n.end(), font->IndexAdvanceX.begin(), font->IndexAdvanceX.end());
        c.insert(c.end(), font->IndexLookup.begin(), font->IndexLookup.end());
    }
    return picture;
}

// The vertices and indexes of one frame that writes Latin, CJK and icon text in every
// family, at baked and unbaked sizes, with an elided line and a missing character.
std::vector<float> frame_drawn()
{
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The pixels are not used here. The call does what a renderer would do before its first frame,
    // as NewFrame() requires a built atlas.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // No platform layer fills these in, so the test does. Fixed values, like the fixed window
    // position and size below, keep the vertices of two runs comparable.
    io.DisplaySize = {900.0f, 600.0f};
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize({200.0f, 600.0f});
    ImGui::Begin("text");
    const std::string text = "Update \xC3\xA7\xC3\xA3o \xE6\x9B\xB4\xE6\x96\xB0\xE3\x81\x99\xE3\x82\x8B " +
                             theme::glyph(theme::icon::download_simple) + theme::glyph(theme::icon::knight) +
                             " \xEA\xB0\x80";
    for (const Family family : {Family::Proportional, Family::UiBold, Family::Monospace})
        for (const float size : {11.5f, 14.0f, 26.0f, 19.0f}) {
            theme::push_font(family, size);
            ImGui::TextUnformatted(text.c_str());
            ImGui::TextWrapped("%s", text.c_str());
            theme::pop_font();
        }
    ImGui::Button("A button whose label is far too long to fit its narrow window");
    ImGui::End();
    ImGui::Render();
    // Copied out because the draw data belongs to the context. Each vertex adds five numbers, and
    // each list's indexes follow its vertices, so a change of order shows up as well as a change
    // of place.
    std::vector<float> drawn;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer)
            drawn.insert(drawn.end(), {v.pos.x, v.pos.y, v.uv.x, v.uv.y, float(v.col)});
        for (const ImDrawIdx i : list->IdxBuffer) drawn.push_back(float(i));
    }
    return drawn;
}

// Holds values and no pointers into ImGui, so it stays usable after install() has destroyed its
// context.
struct Installed {
    AtlasOrigin origin;
    AtlasPicture picture;
    std::vector<float> drawn;
    std::vector<std::vector<std::string>> families;
};

// Runs one complete installation in a context that ends with the call. The order matters: fonts
// are installed first, then the atlas is copied and a frame is drawn from it. The font lists are
// asked for before returning, since family_fonts() takes no context and the next installation may
// change its answer. Callers pass an empty path for the run that serves as the freshly baked
// reference.
Installed install(i18n::Language language, const theme::FontCandidates& candidates,
                  const std::filesystem::path& cache)
{
    Context context;
    Installed result{theme::install_fonts(ImGui::GetIO(), language, candidates, cache), {}, {}, {}};
    result.picture = picture_of(*ImGui::GetIO().Fonts);
    result.drawn = frame_drawn();
    for (const Family family : {Family::Proportional, Family::UiBold, Family::Monospace})
        result.families.push_back(theme::family_fonts(family));
    return result;
}

TEST(ThemeFontCache, CachedAtlasDrawsLikeAFreshlyBakedOne)
{
    struct Case {
        const char* name;
        i18n::Language language;
        float scale;
    };
    const Case cases[] = {
        {"English at 96 dpi", i18n::Language::En, 1.0f},
        {"Chinese first, at 144 dpi", i18n::Language::Zh, 1.5f},
    };
    const theme::FontCandidates system = theme::system_font_candidates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the first installation with a cache path finds no file
        // there.
        TempDir dir;
        const auto cache = dir / "font-atlas.cache";
        theme::set_display_scale(c.scale);
        const Installed fresh = install(c.language, system, {});
        const Installed first = install(c.language, system, cache);
        const Installed later = install(c.language, system, cache);
        EXPECT_EQ(first.origin, AtlasOrigin::Baked);
        // Stops here if the cache was not used; the comparisons below would otherwise just compare
        // two bakes.
        ASSERT_EQ(later.origin, AtlasOrigin::Cached);
        EXPECT_TRUE(first.picture == fresh.picture);
        EXPECT_TRUE(later.picture == fresh.picture) << "the atlas read back differs from the one baked";
        EXPECT_EQ(later.drawn, fresh.drawn);
        EXPECT_EQ(later.families, fresh.families);
        // The text faces are really there: the Latin text is not drawn by ImGui's own font.
        EXPECT_EQ(later.families[0].front(), "ui");
    }
    theme::set_display_scale(1.0f);
}

TEST(ThemeFontCache, AtlasFromTheCacheGrowsWithNewTextFromTheFontFiles)
{
    TempDir dir;
    const auto cache = dir / "font-atlas.cache";
    const theme::FontCandidates system = theme::system_font_candidates();
    (void)install(i18n::Language::En, system, cache);
    Context context;
    ASSERT_EQ(theme::install_fonts(ImGui::GetIO(), i18n::Language::En, system, cache), AtlasOrigin::Cached);
    // Two ideographs and a Greek letter no interface text uses.
    const std::string text = "\xE9\xBE\x8D\xE9\xB3\xB3 \xCE\xA9";
    // Fetches the font anew on each call, because the rebuild below may replace the fonts. The
    // lookup without fallback is needed: the ordinary one returns the fallback glyph for a missing
    // character.
    const auto has = [](char32_t c) {
        return theme::baked_font(Family::Proportional, 14.0f)->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
    };
    ASSERT_FALSE(has(0x9F8D));
    theme::require_glyphs(text);
    ASSERT_TRUE(theme::fonts_need_rebuild());
    // The new glyphs are not in the cached pixels, so an atlas taken from the cache must still
    // find its way to the font files. 'A' is checked along with them to show that the earlier
    // glyphs survive.
    theme::rebuild_fonts(ImGui::GetIO());
    for (const char32_t c : {char32_t{0x9F8D}, char32_t{0x9CF3}, char32_t{0x03A9}, char32_t{'A'}}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(has(c));
    }
}

// A copy of a system font in `dir`, so that the test may change it.
std::string copy_font(const TempDir& dir, const std::vector<std::string>& candidates, const char* name)
{
    const auto bytes = theme::load_first_readable(candidates);
    EXPECT_TRUE(bytes) << "the system's fonts are missing; run scripts/setup";
    const auto path = dir / name;
    test_support::write_file(path, bytes ? std::string_view(bytes->data(), bytes->size()) : std::string_view());
    return path.string();
}

TEST(ThemeFontCache, DamagedOrStaleCacheIsBakedAgainAndRewritten)
{
    // Each case gets its own folder, fonts and cache, so a change to a font file cannot reach the
    // next case.
    struct Setup {
        TempDir dir;
        std::filesystem::path cache;
        theme::FontCandidates fonts;
        i18n::Language language = i18n::Language::En;
    };
    // Turns an edit of the bytes into a change of the cache file: read all, edit, write back. The
    // edit is captured by value because the returned lambda outlives the parameter.
    const auto damage = [](std::function<void(std::string&)> change) {
        return [change](Setup& setup) {
            std::string bytes = test_support::read_file(setup.cache);
            change(bytes);
            test_support::write_file(setup.cache, bytes);
        };
    };
    // Moves the modification time and leaves the contents alone. Five seconds is more than the
    // coarse time steps of common file systems, so the new time really differs.
    const auto touch = [](const std::string& path) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    };
    struct Case {
        const char* name;
        std::function<void(Setup&)> change;
    };
    // The single-byte edits use XOR, which always changes the byte, whatever it held; b[80] needs
    // a file of at least 81 bytes. In the font cases back() is the copied font, while ui.front()
    // names a file that does not exist at first, so that it can appear later. Replacing the bold
    // file needs overwrite_existing, because copy_file() otherwise fails on an existing target.
    const Case cases[] = {
        {"missing", [](Setup& s) { std::filesystem::remove(s.cache); }},
        {"empty", damage([](std::string& b) { b.clear(); })},
        {"cut in half", damage([](std::string& b) { b.resize(b.size() / 2); })},
        {"last byte missing", damage([](std::string& b) { b.pop_back(); })},
        {"a byte added", damage([](std::string& b) { b.push_back('\0'); })},
        {"a pixel changed", damage([](std::string& b) { b[b.size() * 2 / 3] ^= 0x40; })},
        {"a glyph changed", damage([](std::string& b) { b[b.size() - 20] ^= 0x01; })},
        {"the key changed", damage([](std::string& b) { b[80] ^= 0x01; })},
        {"the digest changed", damage([](std::string& b) { b[30] ^= 0x01; })},
        {"not a cache", damage([](std::string& b) { b = "plain text, not an atlas"; })},
        {"a font file changed in place", [&](Setup& s) { touch(s.fonts.ui.back()); }},
        {"a font file replaced by another",
         [](Setup& s) { std::filesystem::copy_file(s.fonts.mono.back(), s.fonts.bold.back(),
                                                   std::filesystem::copy_options::overwrite_existing); }},
        {"an earlier candidate appeared",
         [](Setup& s) { std::filesystem::copy_file(s.fonts.ui.back(), s.fonts.ui.front()); }},
        {"a font file gone",
         [](Setup& s) { std::filesystem::remove(s.fonts.mono.back()); }},
        {"the display scale changed", [](Setup&) { theme::set_display_scale(1.25f); }},
        {"Chinese first", [](Setup& s) { s.language = i18n::Language::Zh; }},
        // The same order of the CJK faces, but the Japanese texts' glyphs.
        {"Japanese", [](Setup& s) { s.language = i18n::Language::Ja; }},
    };
    const theme::FontCandidates system = theme::system_font_candidates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the change of scale that an earlier case may have made, before this case writes
        // its first cache.
        theme::set_display_scale(1.0f);
        Setup setup;
        setup.cache = setup.dir / "font-atlas.cache";
        // Without the large CJK collections, so that every bake stays quick.
        setup.fonts.ui = {(setup.dir / "not-yet.ttf").string(), copy_font(setup.dir, system.ui, "ui.ttf")};
        setup.fonts.bold = {copy_font(setup.dir, system.bold, "bold.ttf")};
        setup.fonts.mono = {copy_font(setup.dir, system.mono, "mono.ttf")};
        ASSERT_EQ(install(setup.language, setup.fonts, setup.cache).origin, AtlasOrigin::Baked);
        // Comes between the installation that writes the cache and the one that must refuse it. A
        // case may alter the files, the language or the scale, and the later installations all use
        // the altered state.
        c.change(setup);
        const Installed again = install(setup.language, setup.fonts, setup.cache);
        EXPECT_EQ(again.origin, AtlasOrigin::Baked);
        // Baked after the change, so it shows what the second installation should have produced,
        // with nothing carried over from the stale cache.
        const Installed fresh = install(setup.language, setup.fonts, {});
        EXPECT_TRUE(again.picture == fresh.picture);
        EXPECT_EQ(again.families, fresh.families);
        const Installed later = install(setup.language, setup.fonts, setup.cache);
        EXPECT_EQ(later.origin, AtlasOrigin::Cached) << "the cache was not written anew";
        EXPECT_EQ(later.drawn, fresh.drawn);
    }
    theme::set_display_scale(1.0f);
}

TEST(ThemeFontCache, AtlasMadeOnAWorkerIsTheOneInstallFontsMakes)
{
    // The worker may only run while no ImGui context exists.
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    TempDir dir;
    const auto cache = dir / "font-atlas.cache";
    const theme::FontCandidates system = theme::system_font_candidates();
    // Made before the worker starts. install() destroys its context and restores the null one, so
    // the condition asserted above still holds in the loop.
    const Installed fresh = install(i18n::Language::Ja, system, {});
    // Baked first, then taken from the file the first one wrote after handing its atlas over.
    for (const AtlasOrigin expected : {AtlasOrigin::Baked, AtlasOrigin::Cached}) {
        SCOPED_TRACE(expected == AtlasOrigin::Baked ? "baked" : "cached");
        Installed made{};
        {
            // The enclosing block ends this object's life before the next round, which expects to
            // find the cache file written.
            theme::BackgroundFonts fonts(i18n::Language::Ja, system, cache);
            // Made by hand rather than with Context because it must use the worker's atlas. A
            // context given an atlas does not own it, so it has to be destroyed while `fonts`
            // still lives. It becomes current by itself only because no other context is.
            ImGuiContext* context = ImGui::CreateContext(&fonts.atlas());
            ImGui::GetIO().IniFilename = nullptr;
            made.origin = fonts.install(ImGui::GetIO());
            EXPECT_EQ(ImGui::GetIO().FontDefault, theme::baked_font(Family::Proportional, theme::text_size::body));
            made.picture = picture_of(*ImGui::GetIO().Fonts);
            made.drawn = frame_drawn();
            for (const Family family : {Family::Proportional, Family::UiBold, Family::Monospace})
                made.families.push_back(theme::family_fonts(family));
            ImGui::DestroyContext(context);
        }
        EXPECT_EQ(made.origin, expected);
        EXPECT_TRUE(made.picture == fresh.picture);
        EXPECT_EQ(made.drawn, fresh.drawn);
        EXPECT_EQ(made.families, fresh.families);
    }
}

TEST(ThemeFontCache, UnwritableCacheOnlyCostsTheBake)
{
    TempDir dir;
    // A folder where the file should be: it can be neither read nor replaced.
    std::filesystem::create_directory(dir / "font-atlas.cache");
    const theme::FontCandidates system = theme::system_font_candidates();
    // The second run shows that the first left nothing behind that could pass for a cache.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(install(i18n::Language::En, system, dir / "font-atlas.cache").origin, AtlasOrigin::Baked);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "font-atlas.cache"));
}

// The atlas layer on its own: whatever a sealed file holds, only a whole atlas of the
// expected number of fonts is taken, and anything else leaves the atlas empty.
TEST(ThemeFontCache, ReadAtlasTakesOnlyAWholeSoundAtlas)
{
    Context context;
    ImFontAtlas& built = *ImGui::GetIO().Fonts;
    built.AddFontDefault();
    ImFontConfig bigger;
    bigger.SizePixels = 20.0f;
    // A second font of another size, so that the font count matters and mixed-up fonts would show
    // in the comparison.
    built.AddFontDefault(&bigger);
    ASSERT_TRUE(built.Build());
    theme::font_cache::Writer out;
    theme::font_cache::write_atlas(out, built);
    const std::string written = out.take();
    const AtlasPicture original = picture_of(built);

    // Offsets in what write_atlas() writes.
    constexpr std::size_t k_width = 0;
    // Skips four blocks: two of 8 bytes, the line coordinates at 16 bytes for each ImVec4, and
    // another 8. With a maximum line width of 63 that is 8 + 8 + 16 * 64 + 8 = 1048.
    constexpr std::size_t k_rect_count = 8 + 8 + 16 * (IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1) + 8;
    // Returns a copy with four bytes overwritten, leaving `written` intact for the other cases.
    // The offset must lie at least four bytes before the end.
    const auto with = [&](std::size_t offset, std::uint32_t value) {
        std::string bytes = written;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t fonts;
        bool taken;
    };
    const Case cases[] = {
        {"as written", written, 2, true},
        {"another number of fonts expected", written, 3, false},
        {"cut short", written.substr(0, written.size() - 1), 2, false},
        {"something after the end", written + "x", 2, false},
        {"nothing", "", 2, false},
        {"a texture too wide", with(k_width, 1u << 20), 2, false},
        {"a texture of no width", with(k_width, 0), 2, false},
        {"too many custom rectangles", with(k_rect_count, 1000), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context brings an empty atlas, so whatever is found in it afterwards came from
        // this read.
        Context other;
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        theme::font_cache::Reader in(c.bytes);
        // Has to stop on a mismatch: picture_of() on an atlas that was refused would make ImGui
        // build a default one.
        ASSERT_EQ(theme::font_cache::read_atlas(in, atlas, c.fonts), c.taken);
        if (c.taken) {
            EXPECT_TRUE(picture_of(atlas) == original);
        } else {
            EXPECT_EQ(atlas.Fonts.Size, 0);
            EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
        }
    }
}

} // namespace
