#include "ui/views.hpp"

#include "core/error.hpp"
#include "core/unicode.hpp"
#include "platform/open_external.hpp"
#include "ui/markdown_view.hpp"
#include "ui/layout.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

using i18n::TextKey;
using theme::Family;
namespace palette = theme::palette;

constexpr float k_header_height = 50.0f;
constexpr float k_body_margin = 20.0f;
constexpr float k_body_height = 220.0f;

// Hands a link to the browser; when that fails the status line says why.
void open_link(app::AppState& state, const std::string& target)
{
    if (!state.services.open_url) return;
    const auto opened = state.services.open_url(target);
    if (opened) return;
    state.status_message = i18n::format_message(i18n::texts_for(state.config.language).msg_error,
                                                i18n::localize_error(core::failure_text(opened.error()),
                                                                     state.config.language));
}

} // namespace

void draw_release_notes(app::AppState& state)
{
    if (!state.latest_release || !state.latest_release->notes) return;
    const std::string& notes = *state.latest_release->notes;
    if (core::trim_unicode_space(notes).empty()) return;
    const i18n::TextTable& table = i18n::texts_for(state.config.language);

    bool open = state.ui_memory.get_flag(k_release_notes_section, false);
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + width, min.y + k_header_height};
    bool toggled = ImGui::InvisibleButton("release_notes_header", {width, k_header_height});
    const bool hovered = ImGui::IsItemHovered();
    toggled = theme::focusable_item(12.0f) || toggled;
    if (toggled) {
        open = !open;
        state.ui_memory.set_flag(k_release_notes_section, open);
    }

    if (state.scroll_to == k_release_notes_section) {
        ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(min, max),
                            ImGuiScrollFlags_AlwaysCenterX | ImGuiScrollFlags_AlwaysCenterY);
        state.scroll_to.reset();
    }

    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    draw_list.AddRectFilled(min, max, theme::packed(hovered ? palette::raised : palette::widget), 12.0f);
    draw_list.AddRect(min, max, theme::packed(palette::border), 12.0f, 0, 1.0f);
    const float centre_y = (min.y + max.y) / 2.0f;
    const std::string icon = theme::glyph(theme::icon::file_text);
    const std::string caret = theme::glyph(open ? theme::icon::caret_up : theme::icon::caret_down);
    const std::string_view title = table[TextKey::release_notes];
    theme::require_glyphs(icon + caret);
    const ImVec2 icon_size = text_size(Family::Proportional, 17.0f, icon);
    const ImVec2 title_size = text_size(Family::UiBold, 14.0f, title);
    const ImVec2 caret_size = text_size(Family::Proportional, 15.0f, caret);
    text_at(draw_list, {min.x + 20.0f, centre_y - icon_size.y / 2.0f}, Family::Proportional, 17.0f, palette::accent,
            icon);
    text_at(draw_list, {min.x + 50.0f, centre_y - title_size.y / 2.0f}, Family::UiBold, 14.0f, palette::text, title);
    text_at(draw_list, {max.x - 20.0f - caret_size.x, centre_y - caret_size.y / 2.0f}, Family::Proportional, 15.0f,
            palette::secondary_text, caret);

    if (!open) return;
    add_space(2.0f);
    const ImVec2 body_min = ImGui::GetCursorScreenPos();
    const ImVec2 body_max{body_min.x + width, body_min.y + k_body_height + 2.0f * k_body_margin};
    draw_list.AddRectFilled(body_min, body_max, theme::packed(palette::widget), 12.0f,
                            ImDrawFlags_RoundCornersBottom);
    draw_list.AddRect(body_min, body_max, theme::packed(palette::border), 12.0f, ImDrawFlags_RoundCornersBottom,
                      1.0f);

    // Any script may turn up in the notes.
    theme::require_glyphs(notes);
    ImGui::SetCursorScreenPos({body_min.x + k_body_margin, body_min.y + k_body_margin});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
    ImGui::BeginChild("release_notes_body", {std::max(1.0f, width - 2.0f * k_body_margin), k_body_height}, false);
    ImGui::PopStyleColor();
    // The scroll bar, when there is one, takes its width from the text.
    const float text_width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    const auto pressed = draw_markdown(markdown::parse(notes), text_width, &platform::is_web_address);
    ImGui::PopStyleVar();
    if (pressed) open_link(state, *pressed);
    ImGui::EndChild();
    ImGui::SetCursorScreenPos(body_min);
    ImGui::Dummy({width, body_max.y - body_min.y});
}

} // namespace ui
