#include "ui/layout.hpp"
#include "theme/imgui_text.hpp"
#include "ui/main_window.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

namespace ui {

namespace {

ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

// Draws `content` as a group whose top-left corner is `origin`, clipped to `width` when
// given; returns the group's size.
ImVec2 group_at(ImVec2 origin, float width, const std::function<void()>& content)
{
    ImGui::SetCursorScreenPos(origin);
    if (width > 0.0f) ImGui::PushClipRect(origin, {origin.x + width, FLT_MAX}, true);
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    if (width > 0.0f) ImGui::PopClipRect();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // An empty group still has the cursor's line height; an empty frame is only its margin.
    const bool empty = max.y - min.y <= 0.0f || max.x - min.x <= 0.0f;
    return empty ? ImVec2{0.0f, 0.0f} : ImVec2{max.x - origin.x, max.y - origin.y};
}

// Content goes to the upper layer, frames to the lower one, so a frame can be drawn once
// its content has been measured.
class Layers {
public:
    Layers() : draw_list_(*ImGui::GetWindowDrawList())
    {
        splitter_.Split(&draw_list_, 2);
        splitter_.SetCurrentChannel(&draw_list_, 1);
    }
    Layers(const Layers&) = delete;
    Layers& operator=(const Layers&) = delete;
    ImDrawList& background()
    {
        splitter_.SetCurrentChannel(&draw_list_, 0);
        return draw_list_;
    }
    ~Layers() { splitter_.Merge(&draw_list_); }

private:
    ImDrawList& draw_list_;
    ImDrawListSplitter splitter_;
};

// Reserves the area the frames took, so the layout continues below them.
void occupy(ImVec2 origin, ImVec2 size)
{
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
}

} // namespace

void draw_frame(ImDrawList& draw_list, ImVec2 min, ImVec2 max, const FrameLook& look)
{
    draw_list.AddRectFilled(min, max, theme::packed(look.fill, look.fill_alpha), look.rounding);
    if (look.border) draw_list.AddRect(min, max, theme::packed(*look.border, look.border_alpha), look.rounding, 0, 1.0f);
}

ImVec2 framed(const FrameLook& look, float width, float min_height, const std::function<void()>& content)
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const Margin& m = look.margin;
    const float inner_width = width > 0.0f ? std::max(0.0f, width - m.left - m.right) : 0.0f;
    ImVec2 size;
    {
        Layers layers;
        const ImVec2 content_size = group_at(origin + ImVec2{m.left, m.top}, inner_width, content);
        size = {width > 0.0f ? width : content_size.x + m.left + m.right,
                std::max(min_height, content_size.y + m.top + m.bottom)};
        draw_frame(layers.background(), origin, origin + size, look);
    }
    occupy(origin, size);
    return size;
}

void framed_columns(const FrameLook& look, float gap, float min_content_height, const std::function<void()>& left,
                    const std::function<void()>& right)
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float total = ImGui::GetContentRegionAvail().x;
    const float column = std::max(0.0f, (total - gap) / 2.0f);
    const Margin& m = look.margin;
    const float inner_width = std::max(1.0f, column - m.left - m.right);
    float height = min_content_height + m.top + m.bottom;
    {
        Layers layers;
        const ImVec2 right_origin = origin + ImVec2{column + gap, 0.0f};
        const ImVec2 left_size = group_at(origin + ImVec2{m.left, m.top}, inner_width, left);
        const ImVec2 right_size = group_at(right_origin + ImVec2{m.left, m.top}, inner_width, right);
        height = std::max({height, left_size.y + m.top + m.bottom, right_size.y + m.top + m.bottom});
        ImDrawList& background = layers.background();
        draw_frame(background, origin, origin + ImVec2{column, height}, look);
        draw_frame(background, right_origin, right_origin + ImVec2{column, height}, look);
    }
    occupy(origin, {total, height});
}

void add_space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

ImVec2 text_size(theme::Family family, float size, std::string_view value)
{
    theme::push_font(family, size);
    const ImVec2 measured = theme::calc_text_size(value);
    theme::pop_font();
    return measured;
}

void text_at(ImDrawList& draw_list, ImVec2 at, theme::Family family, float size, theme::Rgb colour,
             std::string_view value)
{
    theme::push_font(family, size);
    theme::add_text(draw_list, {theme::snap_to_pixel(at.x), theme::snap_to_pixel(at.y)}, theme::packed(colour), value);
    theme::pop_font();
}

void text(theme::Family family, float size, theme::Rgb colour, std::string_view value, float wrap_width)
{
    theme::push_font(family, size);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::packed(colour));
    // Wrapped here rather than by ImGui, which breaks only at spaces and after a dot: a
    // Chinese sentence then broke inside "manifest.json".
    if (wrap_width > 0.0f) theme::text_unformatted(wrap_to_width(value, wrap_width));
    else theme::text_unformatted(value);
    ImGui::PopStyleColor();
    theme::pop_font();
}

Row::Row() = default;

void Row::text(theme::Family family, float size, theme::Rgb colour, std::string_view value)
{
    custom(text_size(family, size, value), [family, size, colour, copy = std::string(value)](ImVec2 at) {
        theme::push_font(family, size);
        theme::add_text(*ImGui::GetWindowDrawList(), at, theme::packed(colour), copy);
        theme::pop_font();
    });
}

void Row::custom(ImVec2 size, std::function<void(ImVec2)> draw)
{
    if (!items_.empty()) width_ += ImGui::GetStyle().ItemSpacing.x;
    width_ += pending_space_;
    pending_space_ = 0.0f;
    items_.push_back({size, width_, std::move(draw)});
    width_ += size.x;
}

ImVec2 Row::end()
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    float height = 0.0f;
    for (const Item& item : items_) height = std::max(height, item.size.y);
    for (const Item& item : items_)
        item.draw({origin.x + item.x, origin.y + std::round((height - item.size.y) / 2.0f)});
    occupy(origin, {std::max(width_, 1.0f), std::max(height, 1.0f)});
    return origin;
}

} // namespace ui
