#pragma once

// Draws the blocks of ui/markdown.hpp as formatted text. Main thread, inside an ImGui window.
#include "ui/markdown.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ui {

// Draws `blocks` at the cursor, wrapped at `width` points, and moves the cursor below
// them. Links whose target `openable` accepts are drawn in the accent colour, underlined,
// and can be clicked or, with the keyboard, pressed; the others are plain text. Returns
// the target of the link pressed in this frame.
[[nodiscard]] std::optional<std::string> draw_markdown(const std::vector<markdown::Block>& blocks, float width,
                                                       bool (*openable)(std::string_view target));

} // namespace ui
