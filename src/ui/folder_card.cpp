#include "ui/views.hpp"

#include "app/controller.hpp"
#include "config/manifest.hpp"
#include "core/path_text.hpp"
#include "installer/install_transaction.hpp"
#include "ui/layout.hpp"
#include "ui/main_window.hpp"
#include "ui/text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {

using i18n::TextKey;
using theme::Family;
namespace palette = theme::palette;

// The card's own minimum is 150, but it shares its row with the versions card, whose
// content is at least 160: the button sits at the bottom of that.
constexpr float k_card_content_min_height = 160.0f;
constexpr float k_language_button_height = 38.0f;
constexpr float k_language_menu_min_width = 220.0f;
constexpr float k_confirm_min_width = 360.0f;
constexpr const char* k_language_menu = "language_menu";
constexpr float k_confirm_gap = 8.0f;

// Where the folder card drew the folder path in the current frame, so that the
// confirmation, drawn after it, can stay clear of it.
struct DrawnRect {
    ImVec2 min, max;
    int frame = -1;
};
DrawnRect g_folder_line;

const i18n::TextTable& texts(const app::AppState& state) { return i18n::texts_for(state.config.language); }

constexpr float k_menu_gap = 4.0f;
// Inner margin of the confirmation: the window itself has none, like every window.
constexpr float k_confirm_margin = 24.0f;

// Places the menu before it is drawn: its bottom-left corner 4 above the button, so it is
// right from its first frame, whatever its height; below the button only when the window
// has no room above (the height is the one measured in the last frame).
void place_menu_before_begin(ImVec2 button_min, ImVec2 button_max, float width)
{
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const float x = std::clamp(button_min.x, viewport.WorkPos.x,
                               std::max(viewport.WorkPos.x, viewport.WorkPos.x + viewport.WorkSize.x - width));
    // ImGui names a popup's window after its id.
    char name[32];
    std::snprintf(name, sizeof name, "##Popup_%08x", ImGui::GetID(k_language_menu));
    const ImGuiWindow* last = ImGui::FindWindowByName(name);
    const float height = last ? last->SizeFull.y : 0.0f;
    if (button_min.y - k_menu_gap - height < viewport.WorkPos.y && height > 0.0f)
        ImGui::SetNextWindowPos({x, button_max.y + k_menu_gap}, ImGuiCond_Always, {0.0f, 0.0f});
    else
        ImGui::SetNextWindowPos({x, button_min.y - k_menu_gap}, ImGuiCond_Always, {0.0f, 1.0f});
}

} // namespace

void draw_folder_card(app::AppState& state)
{
    const i18n::TextTable& table = texts(state);
    const float top = ImGui::GetCursorPosY();

    Row title;
    title.text(Family::Proportional, 15.0f, palette::accent, theme::glyph(theme::icon::folder_open));
    title.space(4.0f);
    title.text(Family::UiBold, 11.0f, palette::secondary_text, upper_case(table[TextKey::extension_folder], state.config.language));
    title.end();
    add_space(8.0f);

    if (state.config.extension_dir) {
        // At most so many characters, and no more than the card's width takes: a path cut
        // by the card's edge would end mid-character, with nothing to say it goes on.
        std::string shown = elide_middle(core::display(*state.config.extension_dir), k_folder_text_limit);
        theme::require_glyphs(shown);
        theme::push_font(Family::Monospace, 13.0f);
        // The card's content is clipped to its width, which the window's region does not know.
        const float room = std::min(ImGui::GetContentRegionAvail().x,
                                    ImGui::GetWindowDrawList()->GetClipRectMax().x - ImGui::GetCursorScreenPos().x);
        shown = elide_middle_to_width(shown, room);
        theme::pop_font();
        text(Family::Monospace, 13.0f, palette::text, shown);
        g_folder_line = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetFrameCount()};
    } else {
        text(Family::Monospace, 13.0f, palette::secondary_text, table[TextKey::no_folder_selected]);
    }
    add_space(16.0f);

    // The button sits at the bottom of the card's content.
    const float used = ImGui::GetCursorPosY() - top;
    const float rest = k_card_content_min_height - used - theme::spacing::button_min_height;
    if (rest > 0.0f) add_space(rest);
    if (theme::secondary_button(theme::icon::folder_open, table[TextKey::choose_folder], !app::is_busy(state)))
        choose_folder(state);
}

void choose_folder(app::AppState& state)
{
    // The user acts: what start-up reported gives way to what the choice says.
    state.startup_report.reset();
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

namespace {

// The entries of `folder` when it holds any and no manifest.json; nothing otherwise, also
// when it cannot be listed.
std::optional<std::size_t> foreign_entries(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::exists(folder / "manifest.json", error) || error) return std::nullopt;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
    if (error || count == 0) return std::nullopt;
    return count;
}

// Makes `folder` the extension folder, as the choice of a folder does, without offering the
// download.
void set_extension_folder(app::AppState& state, const std::filesystem::path& folder)
{
    // Component by component, letter case counting.
    const bool changed = !state.config.extension_dir || *state.config.extension_dir != folder;
    state.startup_report.reset();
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
}

void start_download(app::AppState& state)
{
    state.download_offer.reset();
    app::start_check_then_update(state);
}

// The confirmation's size as its content measured in the last frame it was drawn. The
// window sizes itself to its content a frame late, but its first frame is not shown, so
// this is right by the first frame the user sees.
ImVec2 g_confirm_size{0.0f, 0.0f};

// Where the confirmation goes: centred in the window, unless that covers the folder path
// the card drew in this frame; then below the path when there is room, else above it.
ImVec2 confirmation_position()
{
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const ImVec2 centre = viewport.GetCenter();
    const ImVec2 size = g_confirm_size;
    ImVec2 pos{std::round(centre.x - size.x / 2.0f), std::round(centre.y - size.y / 2.0f)};
    if (g_folder_line.frame != ImGui::GetFrameCount()) return pos;
    const bool overlaps = pos.x < g_folder_line.max.x && g_folder_line.min.x < pos.x + size.x &&
                          pos.y < g_folder_line.max.y && g_folder_line.min.y < pos.y + size.y;
    if (!overlaps) return pos;
    const float below = g_folder_line.max.y + k_confirm_gap;
    const float above = g_folder_line.min.y - k_confirm_gap - size.y;
    const float bottom = viewport.WorkPos.y + viewport.WorkSize.y;
    pos.y = below + size.y <= bottom || above < viewport.WorkPos.y ? below : above;
    pos.y = std::round(std::max(viewport.WorkPos.y, std::min(pos.y, bottom - size.y)));
    return pos;
}

} // namespace

std::optional<ScreenRect> drawn_folder_line()
{
    if (g_folder_line.frame != ImGui::GetFrameCount()) return std::nullopt;
    return ScreenRect{g_folder_line.min.x, g_folder_line.min.y, g_folder_line.max.x, g_folder_line.max.y};
}

void apply_chosen_folder(app::AppState& state, const std::filesystem::path& folder)
{
    set_extension_folder(state, folder);
    state.download_offer = app::DownloadOffer{.foreign_entries = foreign_entries(folder)};
}

void use_extension_subfolder(app::AppState& state)
{
    if (state.config.extension_dir)
        set_extension_folder(state, *state.config.extension_dir / core::path_from_utf8(app::k_extension_subfolder));
    start_download(state);
}

void choose_language(app::AppState& state, i18n::Language language)
{
    if (language == state.config.language) return;
    state.startup_report.reset();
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
    bool pressed = ImGui::InvisibleButton("language", {width, k_language_button_height});
    pressed = theme::focusable_item(12.0f) || pressed;
    if (pressed) ImGui::OpenPopup(k_language_menu);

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

    const float menu_width = std::max(width, k_language_menu_min_width);
    ImGui::SetNextWindowSize({menu_width, 0.0f});
    place_menu_before_begin(min, max, menu_width);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {10.0f, 10.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, theme::packed(palette::widget));
    ImGui::PushStyleColor(ImGuiCol_Border, theme::packed(palette::hovered_border));
    const bool open = ImGui::BeginPopup(k_language_menu);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    if (!open) return;

    const theme::FocusLayer menu_layer(theme::k_layer_menu);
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
        bool chosen = ImGui::Selectable(std::string(name).c_str(), current);
        chosen = theme::focusable_item(0.0f) || chosen;
        if (chosen) picked = language;
        ImGui::PopStyleColor();
    }
    theme::pop_font();
    ImGui::PopStyleColor(5);
    if (picked) ImGui::CloseCurrentPopup();
    else if (theme::escape_pressed()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (picked) choose_language(state, *picked);
}

void draw_download_confirmation(app::AppState& state)
{
    if (!state.download_offer) return;
    const std::optional<std::size_t> foreign = state.download_offer->foreign_entries;
    const i18n::TextTable& table = texts(state);
    ImGui::SetNextWindowPos(confirmation_position(), ImGuiCond_Always);
    // The id stays the same whatever the language of the title.
    const std::string title = std::string(table[TextKey::confirm_title]) + "###download_confirmation";
    theme::push_font(Family::UiBold, 15.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::packed(palette::text));
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    theme::pop_font();

    bool download = false;
    bool subfolder = false;
    bool not_now = false;
    {
        const theme::FocusLayer window_layer(theme::k_layer_window);
        // The content is inset by its own margin on every side; the window keeps none, so
        // its title bar still reaches the border.
        ImGui::SetCursorPos({ImGui::GetCursorPosX() + k_confirm_margin, ImGui::GetCursorPosY() + k_confirm_margin});
        ImGui::BeginGroup();
        ImGui::Dummy({k_confirm_min_width, 0.0f});
        text(Family::Proportional, 13.0f, palette::secondary_text, table[TextKey::confirm_question],
             k_confirm_min_width);
        if (foreign) {
            add_space(8.0f);
            const std::string note = i18n::format_message(
                table.msg_folder_not_empty,
                {std::to_string(*foreign), app::k_extension_subfolder});
            theme::require_glyphs(note);
            text(Family::Proportional, 13.0f, palette::status_text, note, k_confirm_min_width);
        }
        add_space(16.0f);
        download = theme::primary_button(table[TextKey::confirm_download], palette::accent, palette::white, true);
        if (foreign) {
            ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x + 8.0f);
            theme::require_glyphs(table.confirm_use_subfolder);
            subfolder = theme::secondary_button(std::nullopt, table.confirm_use_subfolder, true);
        }
        ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x + 8.0f);
        not_now = theme::secondary_button(std::nullopt, table[TextKey::confirm_not_now], true);
        ImGui::EndGroup();
        const ImVec2 content_max = ImGui::GetItemRectMax();
        ImGui::SetCursorScreenPos(content_max);
        ImGui::Dummy({k_confirm_margin, k_confirm_margin});
        // The window's size with its margin, for placing it in the next frame.
        const ImVec2 window_pos = ImGui::GetWindowPos();
        g_confirm_size = {content_max.x + k_confirm_margin - window_pos.x,
                          content_max.y + k_confirm_margin - window_pos.y};
    }
    // Escape is "Not now": it closes the window and changes nothing.
    if (!download && !subfolder && theme::escape_pressed()) not_now = true;
    ImGui::End();

    if (download) {
        start_download(state);
    } else if (subfolder) {
        use_extension_subfolder(state);
    } else if (not_now) {
        state.download_offer.reset();
    }
}

} // namespace ui
