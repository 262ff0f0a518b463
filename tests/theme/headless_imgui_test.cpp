#include "theme/headless_imgui.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

namespace {

// The drawing tests rely on this: a fault that ImGui detects ends the test instead of
// passing unnoticed.
TEST(ThemeHeadless, ImGuiAssertionsEndTheTest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            test_support::HeadlessImGui imgui;
            imgui.frame([] { ImGui::End(); });
        },
        "too many times");
}

} // namespace
