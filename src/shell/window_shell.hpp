#pragma once

#include "shell/launch_options.hpp"

// The program's window: GLFW, an OpenGL 3 context and Dear ImGui around the controller.
namespace shell {

// Builds the state, opens the window and runs frames until the controller ends the program;
// the window's placement and memory are saved on the way out. Asked to start hidden, the
// window stays hidden behind the notification-area icon, or shows when there is none. Returns the process's exit
// code: 1 when the window or its OpenGL context cannot be created ("Error: <reason>" on the
// standard error), 0 otherwise. Main thread only; call once.
[[nodiscard]] int run_window_shell(const LaunchOptions& options = {});

} // namespace shell
