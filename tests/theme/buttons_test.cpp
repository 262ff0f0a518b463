/*
 * Drives the theme's buttons through headless ImGui frames and checks the clicks they report,
 * their size and the colours they draw. Clicks are counted from return values, sizes come from
 * ImGui's last submitted item, and colours are looked up in the vertices of the last rendered
 * frame. The tests share a fixed button position and two mouse positions, one on the button and
 * one far from it. Hover and press do not carry over between tests, because each makes its own
 * headless context.
 */
#include "theme/theme.hpp"

#include "theme/headless_imgui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using test_support::HeadlessImGui;

const ImVec2 k_button_at{100.0f, 100.0f};
const ImVec2 k_inside{120.0f, 120.0f};
const ImVec2 k_outside{600.0f, 600.0f};

// Looks for exact equality with a vertex colour anywhere in the frame, so a blended shade does not
// count. Needs a rendered frame: GetDrawData() returns null before Render().
bool draw_list_uses(theme::Rgb colour)
{
    const std::uint32_t wanted = theme::packed(colour);
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (const ImDrawVert& vertex : data.CmdLists[i]->VtxBuffer)
            if (vertex.col == wanted) return true;
    return false;
}

TEST(ThemeButtons, ClickOnlyWhenEnabled)
{
    struct Case {
        const char* name;
        std::function<bool()> button;
        bool inside_disabled_block;
        int clicks;
    };
    const auto primary = [](bool enabled) {
        // Captures by value, because the inner lambda is called after the outer one has returned.
        return [=] { return theme::primary_button("Update", theme::palette::green, theme::palette::white, enabled); };
    };
    const auto secondary = [](std::optional<char32_t> icon, bool enabled) {
        return [=] { return theme::secondary_button(icon, "Check for updates", enabled); };
    };
    const Case cases[] = {
        {"primary enabled", primary(true), false, 1},
        {"primary disabled", primary(false), false, 0},
        {"secondary enabled", secondary(theme::icon::arrows_clockwise, true), false, 1},
        {"secondary without icon", secondary(std::nullopt, true), false, 1},
        {"secondary disabled", secondary(theme::icon::arrows_clockwise, false), false, 0},
        {"enabled inside a disabled block", primary(true), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessImGui imgui;
        int clicks = 0;
        test_support::click_at(imgui, k_inside, [&] {
            imgui.frame_in_window([&] {
                ImGui::SetCursorScreenPos(k_button_at);
                if (c.inside_disabled_block) ImGui::BeginDisabled();
                // Adds up over all frames of the simulated click, so an expected 1 also rules out
                // a click reported twice.
                clicks += c.button() ? 1 : 0;
                if (c.inside_disabled_block) ImGui::EndDisabled();
            });
        });
        EXPECT_EQ(clicks, c.clicks);
    }
}

TEST(ThemeButtons, SizeComesFromTheBoldLabelWithMinimums)
{
    HeadlessImGui imgui;
    imgui.frame_in_window([] {
        (void)theme::secondary_button(std::nullopt, "", true);
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, theme::spacing::min_interactive);
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, theme::spacing::button_min_height);

        const std::string label = "A rather long label for a button";
        (void)theme::secondary_button(theme::icon::arrows_clockwise, label, true);
        // Measures icon, two spaces and label in the bold button font. Measuring submits no item,
        // so the rectangle read below is still the button's.
        theme::push_font(theme::Family::UiBold, theme::text_size::button);
        const float text_width = ImGui::CalcTextSize((theme::glyph(theme::icon::arrows_clockwise) + "  " + label).c_str()).x;
        theme::pop_font();
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, text_width + 36.0f);
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, theme::spacing::button_min_height);
    });
}

TEST(ThemeButtons, SecondaryBorderFollowsHoverAndPress)
{
    HeadlessImGui imgui;
    bool enabled = true;
    const auto frame = [&](ImVec2 mouse, bool down) {
        imgui.io().MousePos = mouse;
        imgui.io().MouseDown[0] = down;
        imgui.frame_in_window([&] {
            ImGui::SetCursorScreenPos(k_button_at);
            (void)theme::secondary_button(theme::icon::arrows_clockwise, "Check", enabled);
        });
    };
    frame(k_outside, false);
    EXPECT_FALSE(draw_list_uses(theme::palette::hovered_border));
    EXPECT_FALSE(draw_list_uses(theme::palette::accent));

    // The hover gets two frames to settle; the checks see the draw data of the second.
    frame(k_inside, false);
    frame(k_inside, false);
    EXPECT_TRUE(draw_list_uses(theme::palette::hovered_border));
    EXPECT_FALSE(draw_list_uses(theme::palette::accent));

    frame(k_inside, true);
    EXPECT_TRUE(draw_list_uses(theme::palette::accent));
    EXPECT_FALSE(draw_list_uses(theme::palette::hovered_border));
    // Lets go of the mouse, so that the disabled frames below do not start with a press still
    // held.
    frame(k_inside, false);

    enabled = false;
    frame(k_inside, false);
    frame(k_inside, true);
    EXPECT_FALSE(draw_list_uses(theme::palette::hovered_border));
    EXPECT_FALSE(draw_list_uses(theme::palette::accent));
    EXPECT_TRUE(draw_list_uses(theme::palette::dim_text));
}

} // namespace
