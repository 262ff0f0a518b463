#include "theme/imgui_text.hpp"

#include "theme/headless_imgui.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace {

using test_support::HeadlessImGui;

// Letters with no NUL anywhere: a call that read to a NUL would run past the array (and
// the sanitizer build would say so), and one that read past the view would draw more.
constexpr std::array<char, 10> k_letters{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
const std::string_view k_first_three(k_letters.data(), 3);

int vertices_drawn_by(const std::function<void(ImDrawList&)>& draw)
{
    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    const int before = draw_list.VtxBuffer.Size;
    draw(draw_list);
    return draw_list.VtxBuffer.Size - before;
}

TEST(ImGuiText, AnEmptyViewIsAnEmptyRangeOfARealString)
{
    for (const std::string_view empty : {std::string_view(), std::string_view(k_letters.data(), 0)}) {
        const theme::TextRange range = theme::text_range(empty);
        ASSERT_NE(range.begin, nullptr);
        EXPECT_EQ(range.end, range.begin);
    }
    const theme::TextRange part = theme::text_range(k_first_three);
    EXPECT_EQ(part.begin, k_letters.data());
    EXPECT_EQ(part.end, k_letters.data() + 3);
}

TEST(ImGuiText, DrawsAndMeasuresOnlyTheViewsOwnCharacters)
{
    HeadlessImGui imgui;
    imgui.frame_in_window([] {
        // ImGui's own measure of a NUL-ended copy is the reference.
        const ImVec2 reference = ImGui::CalcTextSize("ABC");
        EXPECT_EQ(theme::calc_text_size(k_first_three).x, reference.x);
        EXPECT_GT(theme::calc_text_size(std::string_view(k_letters.data(), k_letters.size())).x, reference.x);
        EXPECT_GT(theme::calc_text_size_unrounded(k_first_three).x, 0.0f);
        EXPECT_LE(theme::calc_text_size_unrounded(k_first_three).x, reference.x);

        // Every glyph is one quad of four vertices.
        const auto drawn = [](std::string_view text) {
            return vertices_drawn_by([&](ImDrawList& list) { theme::add_text(list, {10.0f, 10.0f}, 0xFFFFFFFF, text); });
        };
        EXPECT_EQ(drawn(k_first_three), 3 * 4);
        EXPECT_EQ(drawn(std::string_view()), 0);
        EXPECT_EQ(drawn(std::string_view(k_letters.data() + 9, 0)), 0);

        const auto laid_out = [](std::string_view text) {
            theme::text_unformatted(text);
            return ImGui::GetItemRectSize();
        };
        EXPECT_EQ(laid_out(k_first_three).x, reference.x);
        EXPECT_EQ(laid_out(std::string_view()).x, 0.0f);
        EXPECT_EQ(theme::calc_text_size(std::string_view()).x, 0.0f);
    });
}

} // namespace
