#include "ui/views.hpp"

namespace ui {

void draw_folder_card(app::AppState&) {}

} // namespace ui
