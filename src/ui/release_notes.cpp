#include "ui/views.hpp"

namespace ui {

void draw_release_notes(app::AppState&) {}

} // namespace ui
