#pragma once

// The parts of the window, each drawn where the cursor is. Main thread, inside an ImGui
// window, after theme::install_fonts and theme::install_style.
#include "app/app_state.hpp"
#include "i18n/text_tables.hpp"
#include "theme/theme.hpp"

#include <string>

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

} // namespace ui
