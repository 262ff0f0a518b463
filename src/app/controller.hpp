#pragma once

#include "app/app_state.hpp"

#include <functional>

// The per-frame update and the operations the views call. Main thread only; nothing here
// waits for a job.
namespace app {

inline constexpr std::chrono::seconds k_check_interval{1800};
inline constexpr std::chrono::milliseconds k_busy_repaint{100};
inline constexpr std::chrono::milliseconds k_idle_repaint{1000};

// One frame: tray creation and command, close request, job messages, automatic check,
// tray labels, `draw`, and the next repaint request.
void frame_update(AppState& state, Viewport& viewport, const std::function<void(AppState&)>& draw);

// Starts the release check unless a job runs.
void start_check(AppState& state);
// Starts the update, or says in the status message why not.
void start_update(AppState& state);
[[nodiscard]] bool can_start_update(const AppState& state);
[[nodiscard]] StatusKind status_kind(const AppState& state);
// Turns the system's login start on or off, then reads back what the system does now;
// a failure becomes the status message "Error: {}".
void set_start_at_login(AppState& state, bool on);
// Saves the configuration when the per-user folders are known; a failure becomes the
// status message "Could not save configuration: {}". True when the file was written.
bool save_config_reporting(AppState& state);

} // namespace app
