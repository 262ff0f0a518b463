#pragma once

#include "app/app_state.hpp"

// The views of the single window. Draw from the per-frame update (main thread), inside an
// ImGui frame, after theme::install_fonts and theme::install_style.
namespace ui {

// The side panel, the status bar and the central area (status card, the folder and
// versions cards, release notes).
void draw_window(app::AppState& state);

// `text` shortened with "…" so that it fits `width` in the current font; whole otherwise.
[[nodiscard]] std::string elide_to_width(std::string_view text, float width);

// `text` with line breaks put in so that no line is wider than `width` in the current font:
// between words, and between any two ideographs, never inside a word (a word wider than a
// line is broken between characters). Breaks already in the text stay.
[[nodiscard]] std::string wrap_to_width(std::string_view text, float width);

// `text` shortened with "…" so that it fits `width`, cut in the middle: as many whole
// characters of its start and of its end as fit around "…" (the start gets the odd one).
// For paths, whose two ends say the most.
[[nodiscard]] std::string elide_middle_to_width(std::string_view text, float width);

} // namespace ui
