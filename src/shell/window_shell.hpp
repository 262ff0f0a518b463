#pragma once

#include "shell/launch_options.hpp"

#include <optional>
#include <string>

// The program's window: GLFW, an OpenGL 3 context and Dear ImGui around the controller.
namespace shell {

// Builds the state, opens the window and runs frames until the controller ends the program;
// the window's placement and memory are saved on the way out. Asked to start hidden, the
// window stays hidden behind the notification-area icon, or shows when there is none. Returns the process's exit
// code: 1 when the window or its OpenGL context cannot be created ("Error: <reason>" on the
// standard error), 0 otherwise. Main thread only; call once.
// `not_sole_copy`: why it could not be checked that no other copy runs, if so (the program
// then changes nothing; see app::create_app_state).
[[nodiscard]] int run_window_shell(const LaunchOptions& options = {},
                                   std::optional<std::string> not_sole_copy = std::nullopt);

} // namespace shell
