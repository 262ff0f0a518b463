#include "ui/views.hpp"

#include "app/controller.hpp"
#include "config/manifest.hpp"
#include "core/path_text.hpp"
#include "installer/install_transaction.hpp"
#include "ui/layout.hpp"
#include "ui/text.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

using i18n::TextKey;
using theme::Family;
namespace palette = theme::palette;

constexpr float k_card_content_min_height = 150.0f;
constexpr float k_language_button_height = 38.0f;
constexpr float k_language_menu_min_width = 220.0f;
constexpr float k_confirm_min_width = 360.0f;
constexpr const char* k_language_menu = "language_menu";

const i18n::TextTable& texts(const app::AppState& state) { return i18n::texts_for(state.config.language); }

// Keeps the current popup inside the main viewport, above its button when there is room.
void place_menu(ImVec2 button_min, ImVec2 button_max)
{
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const ImVec2 size = ImGui::GetWindowSize();
    const float gap = 4.0f;
    float y = button_min.y - gap - size.y;
    if (y < viewport.WorkPos.y) y = button_max.y + gap;
    y = std::clamp(y, viewport.WorkPos.y, std::max(viewport.WorkPos.y, viewport.WorkPos.y + viewport.WorkSize.y - size.y));
    const float x = std::clamp(button_min.x, viewport.WorkPos.x,
                               std::max(viewport.WorkPos.x, viewport.WorkPos.x + viewport.WorkSize.x - size.x));
    ImGui::SetWindowPos({x, y});
}

} // namespace

void draw_folder_card(app::AppState& state)
{
    const i18n::TextTable& table = texts(state);
    const float top = ImGui::GetCursorPosY();

    Row title;
    title.text(Family::Proportional, 15.0f, palette::accent, theme::glyph(theme::icon::folder_open));
    title.space(4.0f);
    title.text(Family::UiBold, 11.0f, palette::secondary_text, upper_case(table[TextKey::extension_folder]));
    title.end();
    add_space(8.0f);

    if (state.config.extension_dir) {
        const std::string shown = elide_middle(core::display(*state.config.extension_dir), k_folder_text_limit);
        theme::require_glyphs(shown);
        text(Family::Monospace, 13.0f, palette::text, shown);
    } else {
        text(Family::Monospace, 13.0f, palette::secondary_text, table[TextKey::no_folder_selected]);
    }
    add_space(16.0f);

    // The button sits at the bottom of the card's content.
    const float used = ImGui::GetCursorPosY() - top;
    const float rest = k_card_content_min_height - used - theme::spacing::button_min_height;
    if (rest > 0.0f) add_space(rest);
    if (theme::secondary_button(theme::icon::folder_open, table[TextKey::choose_folder], !state.busy)) choose_folder(state);
}

void choose_folder(app::AppState& state)
{
    const i18n::TextTable& table = texts(state);
    const auto picked = state.services.pick_folder ? state.services.pick_folder(std::string(table[TextKey::choose_folder]))
                                                   : core::Result<std::optional<std::filesystem::path>>(
                                                         core::fail("no folder chooser"));
    // Only a missing chooser is a failure; a cancel or a chooser that failed on the way
    // changes nothing and says nothing.
    if (!picked) {
        state.status_message = std::string(table[TextKey::no_folder_chooser]);
        return;
    }
    if (*picked) apply_chosen_folder(state, **picked);
}

void apply_chosen_folder(app::AppState& state, const std::filesystem::path& folder)
{
    // Component by component, letter case counting.
    const bool changed = !state.config.extension_dir || *state.config.extension_dir != folder;
    state.config.extension_dir = folder;
    if (auto manifest = config::read_manifest(folder)) {
        state.config.installed_version = std::move(manifest->version);
    } else {
        state.config.installed_version.reset();
    }
    if (changed && !installer::inventory_applies_to(state.config.inventory, folder))
        state.config.inventory = config::ManagedInventory{};
    state.latest_release.reset();
    state.status_message = std::string(texts(state)[TextKey::folder_saved]);
    app::save_config_reporting(state);
    state.confirm_download_open = true;
}

void choose_language(app::AppState& state, i18n::Language language)
{
    if (language == state.config.language) return;
    state.config.language = language;
    state.status_message = std::string(texts(state)[TextKey::language_updated]);
    app::save_config_reporting(state);
}

void draw_language_chooser(app::AppState& state)
{
    const i18n::TextTable& table = texts(state);
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + width, min.y + k_language_button_height};
    if (ImGui::InvisibleButton("language", {width, k_language_button_height})) ImGui::OpenPopup(k_language_menu);

    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    draw_list.AddRectFilled(min, max, theme::packed(palette::widget), 12.0f);
    draw_list.AddRect(min, max, theme::packed(palette::border), 12.0f, 0, 1.0f);
    const std::string label = theme::glyph(theme::icon::globe) + "  " + std::string(i18n::display_name(state.config.language));
    theme::require_glyphs(label);
    const ImVec2 label_size = text_size(Family::UiBold, 13.0f, label);
    draw_list.PushClipRect(min, max, true);
    text_at(draw_list, {std::max(min.x + 12.0f, min.x + (width - label_size.x) / 2.0f), min.y + (k_language_button_height - label_size.y) / 2.0f},
            Family::UiBold, 13.0f, palette::status_text, label);
    draw_list.PopClipRect();

    ImGui::SetNextWindowSize({std::max(width, k_language_menu_min_width), 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 10.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, theme::packed(palette::widget));
    ImGui::PushStyleColor(ImGuiCol_Border, theme::packed(palette::hovered_border));
    const bool open = ImGui::BeginPopup(k_language_menu);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (!open) return;

    place_menu(min, max);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::packed(palette::widget));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, theme::packed(palette::widget));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, theme::packed(palette::raised));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, theme::packed(palette::raised));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::packed(palette::text));
    text(Family::Proportional, 11.0f, palette::secondary_text, table[TextKey::language_title]);
    ImGui::Separator();
    std::optional<i18n::Language> picked;
    theme::push_font(Family::Proportional, theme::text_size::body);
    for (const i18n::Language language : i18n::k_languages) {
        const bool current = language == state.config.language;
        const std::string_view name = i18n::display_name(language);
        theme::require_glyphs(name);
        ImGui::PushStyleColor(ImGuiCol_Text, theme::packed(current ? palette::accent : palette::text));
        if (ImGui::Selectable(std::string(name).c_str(), current)) picked = language;
        ImGui::PopStyleColor();
    }
    theme::pop_font();
    ImGui::PopStyleColor(5);
    ImGui::EndPopup();
    if (picked) choose_language(state, *picked);
}

void draw_download_confirmation(app::AppState& state)
{
    if (!state.confirm_download_open) return;
    const i18n::TextTable& table = texts(state);
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport.GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    // The id stays the same whatever the language of the title.
    const std::string title = std::string(table[TextKey::confirm_title]) + "###download_confirmation";
    theme::push_font(Family::UiBold, 15.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::packed(palette::text));
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    theme::pop_font();

    ImGui::Dummy({k_confirm_min_width, 0.0f});
    text(Family::Proportional, 13.0f, palette::secondary_text, table[TextKey::confirm_question], k_confirm_min_width);
    add_space(16.0f);
    const bool download = theme::primary_button(table[TextKey::confirm_download], palette::accent, palette::white, true);
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x + 8.0f);
    const bool not_now = theme::secondary_button(std::nullopt, table[TextKey::confirm_not_now], true);
    ImGui::End();

    if (download) {
        state.confirm_download_open = false;
        state.update_after_check = true;
        app::start_check(state);
    } else if (not_now) {
        state.confirm_download_open = false;
    }
}

} // namespace ui
