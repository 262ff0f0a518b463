#pragma once

// An ImGui context without a window or renderer, with the theme's fonts and style, for
// drawing frames in tests. ImGui's assertions (Debian builds the library with them on, and
// the tests build without NDEBUG) abort the test binary, so a test that draws has also
// checked that ImGui found nothing wrong.
#include "theme/theme.hpp"

#include <imgui.h>

#include <functional>

namespace test_support {

class HeadlessImGui {
public:
    // `display` is in screen pixels, as a window system gives it; with a `scale` other than
    // 1 the frames run in points, as the window shell runs them on a scaled display.
    explicit HeadlessImGui(i18n::Language language = i18n::Language::En, ImVec2 display = {1100.0f, 700.0f},
                           float scale = 1.0f);
    HeadlessImGui(i18n::Language language, const theme::FontCandidates& fonts, ImVec2 display = {1100.0f, 700.0f},
                  float scale = 1.0f);
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;
    ~HeadlessImGui();

    // One whole frame: new frame, `draw`, render. Rebuilds the atlas first when the
    // theme asked for it, as the window shell does.
    void frame(const std::function<void()>& draw);
    // `draw` inside one plain window covering the display.
    void frame_in_window(const std::function<void()>& draw);

    [[nodiscard]] ImGuiIO& io() { return ImGui::GetIO(); }
    // The display in points.
    [[nodiscard]] ImVec2 display() const;

    // Presses and releases `key` (an ImGuiKey_ value; the key map is the identity), with
    // Shift held when `shift`, one frame each, running `frame`.
    void press_key(int key, const std::function<void()>& frame, bool shift = false);

private:
    void finish_atlas();
    ImGuiContext* context_;
    ImVec2 pixels_;
};

// Moves the mouse to `position`, then presses and releases the left button there, running
// `frame` (one whole frame) at each step.
void click_at(HeadlessImGui& imgui, ImVec2 position, const std::function<void()>& frame);

} // namespace test_support
