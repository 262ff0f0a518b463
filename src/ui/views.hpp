#pragma once

// The parts of the window, each drawn where the cursor is. Main thread, inside an ImGui
// window, after theme::install_fonts and theme::install_style.
#include "app/app_state.hpp"
#include "i18n/text_tables.hpp"
#include "theme/theme.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// How a status kind is shown: colour, badge icon and texts.
struct KindLook {
    theme::Rgb colour;
    char32_t icon;
    i18n::TextKey badge;
    i18n::TextKey headline;
};
[[nodiscard]] const KindLook& kind_look(app::StatusKind kind);

// "v" and the version, or "—" when there is none.
[[nodiscard]] std::string version_text(const std::optional<std::string>& version);

// Badge, headline, installed and available versions, and the two actions.
void draw_status_card(app::AppState& state);
// Content of the left column card: the extension folder.
void draw_folder_card(app::AppState& state);
// Content of the right column card: installed and available versions.
void draw_versions_card(const app::AppState& state);
// The release notes of the latest release, below the cards.
void draw_release_notes(app::AppState& state);

// Memory key of the release notes' open state, and the value of AppState::scroll_to that
// brings the section into view.
inline constexpr std::string_view k_release_notes_section = "release_notes_section";

// Longest folder path the folder card shows whole, in characters.
inline constexpr std::size_t k_folder_text_limit = 46;

// A rectangle on the screen.
struct ScreenRect {
    float left, top, right, bottom;
};
// Where the folder card drew the chosen folder's path in the frame being drawn, if it drew
// one; the download confirmation keeps clear of it.
[[nodiscard]] std::optional<ScreenRect> drawn_folder_line();

// The content of the left panel: mark, menu, language chooser and version.
void draw_sidebar(app::AppState& state);
// The button that opens the language menu, as wide as the content, with its menu.
void draw_language_chooser(app::AppState& state);
// The window that offers to download into a newly chosen folder; drawn while
// state.download_offer is set, after the panels.
void draw_download_confirmation(app::AppState& state);

// The "Choose folder" action: opens the folder chooser and applies the choice. A cancel
// changes nothing; with no chooser on this system the status message says why.
void choose_folder(app::AppState& state);
// Makes `folder` the extension folder: installed version from its manifest, inventory kept
// only when it belongs to the folder, release dropped, "Folder saved.", configuration
// saved, download offered (noting other files in a folder without a manifest.json).
void apply_chosen_folder(app::AppState& state, const std::filesystem::path& folder);
// The confirmation's other choice: the extension folder becomes a new subfolder of the
// chosen one, named after the extension, and the download starts as with "Download".
void use_extension_subfolder(app::AppState& state);
// Switches the interface language and saves it; the current language changes nothing.
void choose_language(app::AppState& state, i18n::Language language);

} // namespace ui
