#include "theme/theme.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using theme::Family;

// An ImGui context of its own, current while it lives.
class Context {
public:
    Context() : outer_(ImGui::GetCurrentContext()), context_(ImGui::CreateContext())
    {
        ImGui::SetCurrentContext(context_);
        ImGui::GetIO().IniFilename = nullptr;
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context()
    {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(outer_);
    }

private:
    ImGuiContext* outer_;
    ImGuiContext* context_;
};

// Everything the renderer and the layout take from the atlas.
struct AtlasPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    std::vector<float> numbers; // texture coordinates, font metrics, every glyph, the indexes
    std::vector<int> characters; // fallback, ellipsis and dot characters, glyph code points, the index

    friend bool operator==(const AtlasPicture&, const AtlasPicture&) = default;
};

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
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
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

struct Installed {
    AtlasPicture picture;
    std::vector<float> drawn;
    std::vector<std::vector<std::string>> families;
};

// What the views see of the installed fonts, in the current context.
Installed what_is_installed()
{
    Installed result;
    result.picture = picture_of(*ImGui::GetIO().Fonts);
    result.drawn = frame_drawn();
    for (const Family family : {Family::Proportional, Family::UiBold, Family::Monospace})
        result.families.push_back(theme::family_fonts(family));
    return result;
}

TEST(ThemeBackgroundFonts, AtlasMadeOnAWorkerIsTheOneInstallFontsMakes)
{
    // The worker may only run while no ImGui context exists.
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    const theme::FontCandidates system = theme::system_font_candidates();
    Installed fresh;
    {
        Context context;
        theme::install_fonts(ImGui::GetIO(), i18n::Language::Ja, system);
        fresh = what_is_installed();
    }
    Installed made;
    {
        theme::BackgroundFonts fonts(i18n::Language::Ja, system);
        ImGuiContext* context = ImGui::CreateContext(&fonts.atlas());
        ImGui::GetIO().IniFilename = nullptr;
        fonts.install(ImGui::GetIO());
        EXPECT_EQ(ImGui::GetIO().FontDefault, theme::baked_font(Family::Proportional, theme::text_size::body));
        made = what_is_installed();
        ImGui::DestroyContext(context);
    }
    EXPECT_TRUE(made.picture == fresh.picture);
    EXPECT_EQ(made.drawn, fresh.drawn);
    EXPECT_EQ(made.families, fresh.families);
}

} // namespace
