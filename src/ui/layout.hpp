#pragma once

// Drawing helpers shared by the views: frames whose size is known only after their
// content, and rows of items centred on one line. Main thread, inside an ImGui window.
#include "theme/theme.hpp"

#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ui {

struct Margin {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};

struct FrameLook {
    Margin margin;
    theme::Rgb fill;
    std::uint8_t fill_alpha = 255;
    std::optional<theme::Rgb> border; // 1 px
    std::uint8_t border_alpha = 255;
    float rounding = 0.0f;
};

// Draws `content` inside a frame at the cursor, `width` wide (0: as wide as the content
// plus the margin) and at least `min_height` high, then moves the cursor below it.
// Returns the frame's size.
ImVec2 framed(const FrameLook& look, float width, float min_height, const std::function<void()>& content);

// Two frames side by side, `gap` apart, sharing the width and as high as the taller
// content; each frame's content area is at least `min_content_height` high (the margins
// come on top).
void framed_columns(const FrameLook& look, float gap, float min_content_height, const std::function<void()>& left,
                    const std::function<void()>& right);

// Draws `look`'s fill and border over `min`..`max`.
void draw_frame(ImDrawList& draw_list, ImVec2 min, ImVec2 max, const FrameLook& look);

// Empty space below the last item, in addition to the style's item spacing.
void add_space(float height);

// Text in a font; `wrap_width` > 0 wraps at that width.
void text(theme::Family family, float size, theme::Rgb colour, std::string_view value, float wrap_width = 0.0f);

// Paints `value` on `draw_list` with its top-left corner at `at` (rounded to whole pixels),
// outside the layout.
void text_at(ImDrawList& draw_list, ImVec2 at, theme::Family family, float size, theme::Rgb colour,
             std::string_view value);

// Items laid out left to right on one line and centred on it; consecutive items are the
// style's item spacing apart, plus any space().
class Row {
public:
    Row();
    void space(float width) { pending_space_ += width; }
    void text(theme::Family family, float size, theme::Rgb colour, std::string_view value);
    // An item of `size` drawn by `draw` at the top-left corner it is given.
    void custom(ImVec2 size, std::function<void(ImVec2)> draw);
    // Lays the items out and adds the row as one item; returns its top-left corner.
    ImVec2 end();

private:
    struct Item {
        ImVec2 size;
        float x;
        std::function<void(ImVec2)> draw;
    };
    std::vector<Item> items_;
    float width_ = 0.0f;
    float pending_space_ = 0.0f;
};

// The width `value` takes in a font.
[[nodiscard]] ImVec2 text_size(theme::Family family, float size, std::string_view value);

} // namespace ui
