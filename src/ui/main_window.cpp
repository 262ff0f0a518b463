#include "ui/main_window.hpp"

#include "app/controller.hpp"
#include "theme/imgui_text.hpp"
#include "ui/layout.hpp"
#include "ui/views.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {

namespace {

namespace palette = theme::palette;
using theme::Family;

constexpr float k_sidebar_width = 248.0f;
constexpr float k_status_bar_height = 40.0f;
constexpr float k_indicator_size = 17.0f;
constexpr float k_spinner_size = 17.0f;
constexpr float k_message_size = 12.5f;

constexpr ImGuiWindowFlags k_panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings |
                                           ImGuiWindowFlags_NoBringToFrontOnFocus;

struct PanelLook {
    Margin margin;
    theme::Rgb fill;
    bool border;
};

constexpr PanelLook k_sidebar{{24.0f, 24.0f, 24.0f, 16.0f}, palette::panel, true};
constexpr PanelLook k_status_bar{{24.0f, 24.0f, 8.0f, 8.0f}, palette::panel, true};
constexpr PanelLook k_central{{32.0f, 32.0f, 24.0f, 24.0f}, palette::clear, false};
constexpr FrameLook k_column_card{
    .margin = {22.0f, 22.0f, 22.0f, 22.0f}, .fill = palette::widget, .border = palette::border, .rounding = 16.0f};
constexpr float k_column_gap = 8.0f;
// The versions card's content is at least this high; the folder card shares its row.
constexpr float k_column_min_height = 160.0f;

// A fixed, undecorated window; end it with ImGui::End(). ImGui pads both sides alike, so
// the left margin serves for both and a larger top margin is made up with the cursor.
void begin_panel(const char* id, ImVec2 position, ImVec2 size, const PanelLook& look,
                 ImGuiWindowFlags extra_flags = 0)
{
    ImGui::SetNextWindowPos(position);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {look.margin.left, look.margin.bottom});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, look.border ? 1.0f : 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::packed(look.fill));
    ImGui::PushStyleColor(ImGuiCol_Border, theme::packed(palette::border));
    ImGui::Begin(id, nullptr, k_panel_flags | extra_flags);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (look.margin.top > look.margin.bottom)
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + look.margin.top - look.margin.bottom);
}

void draw_spinner(ImDrawList& draw_list, ImVec2 centre, float radius, theme::Rgb colour)
{
    constexpr float k_turns_per_second = 0.8f;
    const float start = static_cast<float>(ImGui::GetTime()) * k_turns_per_second * 2.0f * std::numbers::pi_v<float>;
    draw_list.PathArcTo(centre, radius, start, start + 1.5f * std::numbers::pi_v<float>, 24);
    draw_list.PathStroke(theme::packed(colour), 0, 2.0f);
}

void draw_status_row(app::AppState& state)
{
    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    const KindLook& look = kind_look(app::status_kind(state));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 inner = ImGui::GetContentRegionAvail();
    const float centre_y = origin.y + std::max(inner.y, k_indicator_size) / 2.0f;
    const float gap = ImGui::GetStyle().ItemSpacing.x + 8.0f;

    const float half = k_indicator_size / 2.0f;
    draw_list.AddCircleFilled({origin.x + half, centre_y}, 8.5f, theme::packed(look.colour, 60), 24);
    draw_list.AddCircleFilled({origin.x + half, centre_y}, 4.5f, theme::packed(look.colour), 16);

    // Right-aligned from the right edge: the spinner while busy, then the program version.
    float right = origin.x + inner.x;
    if (app::is_busy(state)) {
        draw_spinner(draw_list, {right - k_spinner_size / 2.0f, centre_y}, k_spinner_size / 2.0f - 1.0f,
                     palette::status_text);
        right -= k_spinner_size + gap;
    }
    const std::string_view version = app::k_program_version;
    const ImVec2 version_size = text_size(Family::UiBold, 11.0f, version);
    theme::push_font(Family::UiBold, 11.0f);
    theme::add_text(draw_list, {right - version_size.x, std::round(centre_y - version_size.y / 2.0f)},
                    theme::packed(palette::dim_text), version);
    theme::pop_font();
    right -= version_size.x + ImGui::GetStyle().ItemSpacing.x;

    // A notification-area icon that could not be added: a lasting note, so that the
    // reason outlives the status messages that follow it, with the advice in its tooltip.
    if (state.tray_failure) {
        const i18n::TextTable& table = i18n::texts_for(state.config.language);
        const std::string note = theme::glyph(theme::icon::warning) + " " + std::string(table.tray_missing_note);
        theme::require_glyphs(note);
        theme::push_font(Family::Proportional, k_message_size);
        const ImVec2 note_size = theme::calc_text_size(note);
        ImGui::SetCursorScreenPos({right - note_size.x, std::round(centre_y - note_size.y / 2.0f)});
        ImGui::PushStyleColor(ImGuiCol_Text, theme::packed(kind_look(app::StatusKind::Error).colour));
        theme::text_unformatted(note);
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            std::string advice = i18n::format_message(
                table.msg_error, i18n::localize_error(*state.tray_failure, state.config.language));
            // Appended piece by piece: "\n" + string trips GCC 12's -Wrestrict in the
            // optimised MinGW build.
            advice += '\n';
            advice += table.tray_missing_advice;
#if !defined(_WIN32)
            advice += '\n';
            advice += table.tray_missing_advice_linux;
#endif
            theme::require_glyphs(advice);
            theme::push_popup_style();
            ImGui::BeginTooltip();
            theme::pop_popup_style();
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
            theme::text_unformatted(advice);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
        theme::pop_font();
        right -= note_size.x + gap;
    }

    // Beside a message that names a backup run: a small link to the run's folder, since
    // the path in the message is often cut short.
    bool open_backup = false;
    if (app::shown_backup_run(state)) {
        const i18n::TextTable& table = i18n::texts_for(state.config.language);
        const std::string label = theme::glyph(theme::icon::folder_open) + " " + std::string(table.open_backup_folder);
        theme::require_glyphs(label);
        theme::push_font(Family::Proportional, k_message_size);
        const ImVec2 label_size = theme::calc_text_size(label);
        const ImVec2 min{right - label_size.x, std::round(centre_y - label_size.y / 2.0f)};
        ImGui::SetCursorScreenPos(min);
        open_backup = ImGui::InvisibleButton("open_backup", label_size);
        const bool hovered = ImGui::IsItemHovered();
        open_backup = theme::focusable_item(4.0f) || open_backup;
        const ImU32 colour = theme::packed(palette::accent);
        theme::add_text(draw_list, min, colour, label);
        if (hovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            const float underline = min.y + label_size.y;
            draw_list.AddLine({min.x, underline}, {min.x + label_size.x, underline}, colour);
        }
        theme::pop_font();
        right -= label_size.x + gap;
    }

    const float message_x = origin.x + k_indicator_size + gap;
    theme::push_font(Family::Proportional, k_message_size);
    const std::string shown = elide_to_width(state.status_message, std::max(0.0f, right - message_x));
    const ImVec2 shown_size = theme::calc_text_size(shown);
    ImGui::SetCursorScreenPos({message_x, std::round(centre_y - shown_size.y / 2.0f)});
    ImGui::PushStyleColor(ImGuiCol_Text, theme::packed(palette::status_text));
    theme::text_unformatted(shown);
    ImGui::PopStyleColor();
    if (shown != state.status_message && ImGui::IsItemHovered()) {
        theme::push_popup_style();
        ImGui::BeginTooltip();
        theme::pop_popup_style();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
        theme::text_unformatted(state.status_message);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    theme::pop_font();
    // Acting after the row keeps this frame's row consistent with itself.
    if (open_backup) app::open_backup_run(state);
}

void draw_central_content(app::AppState& state)
{
    draw_status_card(state);
    add_space(16.0f);
    framed_columns(
        k_column_card, k_column_gap, k_column_min_height, [&] { draw_folder_card(state); },
        [&] { draw_versions_card(state); });
    add_space(16.0f);
    draw_release_notes(state);
}

} // namespace

void draw_window(app::AppState& state)
{
    theme::begin_focus_frame();
    theme::set_font_language(state.config.language);
    // Messages carry paths and texts from the system.
    theme::require_glyphs(state.status_message);

    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const ImVec2 origin = viewport.WorkPos;
    const ImVec2 size = viewport.WorkSize;
    const float right_width = std::max(0.0f, size.x - k_sidebar_width);
    const float central_height = std::max(0.0f, size.y - k_status_bar_height);

    // The side bar first: its release notes link acts on the central area in the same frame.
    begin_panel("sidebar", origin, {k_sidebar_width, size.y}, k_sidebar);
    draw_sidebar(state);
    ImGui::End();

    begin_panel("central", {origin.x + k_sidebar_width, origin.y}, {right_width, central_height}, k_central,
                ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::BeginChild("scroll", {0.0f, 0.0f}, false);
    draw_central_content(state);
    ImGui::EndChild();
    ImGui::End();

    // One pixel to the left so its border and the side panel's share a line.
    begin_panel("status_bar", {origin.x + k_sidebar_width - 1.0f, origin.y + central_height},
                {right_width + 1.0f, k_status_bar_height}, k_status_bar);
    draw_status_row(state);
    ImGui::End();

    draw_download_confirmation(state);
}

} // namespace ui
