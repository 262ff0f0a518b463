#include "ui/layout.hpp"
#include "ui/text.hpp"
#include "ui/views.hpp"

#include "app/controller.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

using i18n::TextKey;
using theme::Family;
namespace palette = theme::palette;

constexpr theme::Rgb k_active_fill{22, 45, 85};
constexpr float k_mark_height = 56.0f;
constexpr float k_link_height = 42.0f;
// What follows the spacer: language button, space and version.
constexpr float k_bottom_block = 90.0f;
// The login switch's row, below the language button, when this system has one.
constexpr float k_switch_height = 30.0f;
constexpr float k_track_width = 34.0f;
constexpr float k_track_height = 18.0f;

// `value` with its left edge at `left`, centred on `centre_y`.
void text_left_centre(ImDrawList& draw_list, float left, float centre_y, Family family, float size,
                      theme::Rgb colour, std::string_view value)
{
    text_at(draw_list, {left, centre_y - text_size(family, size, value).y / 2.0f}, family, size, colour, value);
}

void draw_mark(const i18n::TextTable& table, i18n::Language language)
{
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::Dummy({width, k_mark_height});
    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    draw_list.PushClipRect(top, {top.x + width, top.y + k_mark_height}, true);

    const ImVec2 square_min{top.x, top.y + 4.0f};
    const ImVec2 square_max{square_min.x + 48.0f, square_min.y + 48.0f};
    draw_list.AddRectFilled(square_min, square_max, theme::packed(palette::accent), 12.0f);
    const std::string knight = theme::glyph(theme::icon::knight);
    theme::require_glyphs(knight);
    const ImVec2 knight_size = text_size(Family::Proportional, 32.0f, knight);
    text_at(draw_list,
            {square_min.x + (48.0f - knight_size.x) / 2.0f, square_min.y + (48.0f - knight_size.y) / 2.0f + 1.0f},
            Family::Proportional, 32.0f, palette::white, knight);

    text_at(draw_list, {top.x + 60.0f, top.y + 12.0f}, Family::UiBold, 17.0f, palette::text, "VELTRANO");
    const std::string subtitle = upper_case(table[TextKey::subtitle], language);
    text_at(draw_list, {top.x + 60.0f, top.y + 32.0f}, Family::UiBold, 9.5f, palette::secondary_text, subtitle);
    draw_list.PopClipRect();
}

// One menu entry, the full width and 42 high; returns whether it was clicked.
bool navigation_link(const char* id, char32_t icon, std::string_view label, bool active)
{
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + width, min.y + k_link_height};
    bool clicked = ImGui::InvisibleButton(id, {width, k_link_height});
    const bool hovered = ImGui::IsItemHovered();
    clicked = theme::focusable_item(12.0f) || clicked;

    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    if (active) {
        draw_list.AddRectFilled(min, max, theme::packed(k_active_fill), 12.0f);
        draw_list.AddRectFilled({min.x + 4.0f, min.y + 9.0f}, {min.x + 7.0f, max.y - 9.0f},
                                theme::packed(palette::accent), 2.0f);
    } else if (hovered) {
        draw_list.AddRectFilled(min, max, theme::packed(palette::raised), 12.0f);
    }
    const float centre_y = (min.y + max.y) / 2.0f;
    draw_list.PushClipRect(min, max, true);
    text_left_centre(draw_list, min.x + 20.0f, centre_y, Family::Proportional, 17.0f,
                     active ? palette::accent : palette::secondary_text, theme::glyph(icon));
    text_left_centre(draw_list, min.x + 48.0f, centre_y, Family::UiBold, 13.5f,
                     active || hovered ? palette::text : palette::secondary_text, label);
    draw_list.PopClipRect();
    return clicked;
}

// The row with "Start at login" and its switch, the full width; a click anywhere on it
// turns the system's login start over.
void login_switch(app::AppState& state, std::string_view label)
{
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + width, min.y + k_switch_height};
    bool clicked = ImGui::InvisibleButton("start_at_login", {width, k_switch_height});
    const bool hovered = ImGui::IsItemHovered();
    // Tab reaches the switch, and Enter or Space turns it over, like any other control.
    clicked = theme::focusable_item(8.0f) || clicked;
    const bool on = state.start_at_login;

    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    const float centre_y = (min.y + max.y) / 2.0f;
    const ImVec2 track_min{max.x - 4.0f - k_track_width, centre_y - k_track_height / 2.0f};
    const ImVec2 track_max{track_min.x + k_track_width, track_min.y + k_track_height};
    const float radius = k_track_height / 2.0f;
    draw_list.AddRectFilled(track_min, track_max, theme::packed(on ? palette::accent : palette::widget), radius);
    if (!on) draw_list.AddRect(track_min, track_max, theme::packed(hovered ? palette::hovered_border : palette::border), radius, 0, 1.0f);
    const float knob_x = on ? track_max.x - radius : track_min.x + radius;
    draw_list.AddCircleFilled({knob_x, centre_y}, radius - 3.0f, theme::packed(on ? palette::white : palette::secondary_text));

    theme::require_glyphs(label);
    draw_list.PushClipRect(min, {track_min.x - 6.0f, max.y}, true);
    text_left_centre(draw_list, min.x + 4.0f, centre_y, Family::Proportional, 12.0f,
                     hovered || on ? palette::text : palette::secondary_text, label);
    draw_list.PopClipRect();
    if (clicked) app::set_start_at_login(state, !on);
}

} // namespace

void draw_sidebar(app::AppState& state)
{
    const i18n::TextTable& table = i18n::texts_for(state.config.language);
    draw_mark(table, state.config.language);
    add_space(24.0f);
    text(Family::UiBold, 11.0f, palette::secondary_text, upper_case(table[TextKey::menu], state.config.language));
    add_space(8.0f);
    // The window has one page: this entry only marks it.
    (void)navigation_link("nav_update", theme::icon::arrows_clockwise, table[TextKey::update], true);
    add_space(4.0f);
    if (navigation_link("nav_release_notes", theme::icon::file_text, table[TextKey::release_notes], false)) {
        // Sets, never toggles: the section opens and comes into view where it is drawn.
        state.ui_memory.set_flag(k_release_notes_section, true);
        state.scroll_to = std::string(k_release_notes_section);
    }
    // The switch only where this system can start the program at login.
    const bool has_switch = static_cast<bool>(state.services.login_start.write);
    const ImVec2 rest = ImGui::GetContentRegionAvail();
    const float switch_block = has_switch ? 8.0f + ImGui::GetStyle().ItemSpacing.y + k_switch_height : 0.0f;
    ImGui::Dummy({std::max(1.0f, rest.x), std::max(0.0f, rest.y - k_bottom_block - switch_block)});
    draw_language_chooser(state);
    if (has_switch) {
        add_space(8.0f);
        login_switch(state, table.start_at_login);
    }
    add_space(8.0f);
    text(Family::Proportional, 11.0f, palette::dim_text, app::k_program_version);
}

} // namespace ui
