#pragma once

#include "app/app_state.hpp"

#include <filesystem>
#include <functional>
#include <optional>

// The per-frame update and the operations the views call. Main thread only; nothing here
// waits for a job.
namespace app {

inline constexpr std::chrono::seconds k_check_interval{1800};
inline constexpr std::chrono::milliseconds k_busy_repaint{100};
inline constexpr std::chrono::milliseconds k_idle_repaint{1000};
// The automatic interval grows by up to this share, drawn for each check.
inline constexpr double k_check_spread = 0.1;

// One frame: tray creation and command, close request, job messages, automatic check,
// tray labels, `draw`, and the next repaint request.
void frame_update(AppState& state, Viewport& viewport, const std::function<void(AppState&)>& draw);

// Starts the release check unless a job runs.
void start_check(AppState& state);
// The download confirmation's "Download": a check that the update follows if it finds
// one. A check that runs already is the one; while an update runs, nothing starts.
void start_check_then_update(AppState& state);
// Starts the update, or says in the status message why not.
void start_update(AppState& state);
[[nodiscard]] bool can_start_update(const AppState& state);
// The kept package that would undo the last update: there is one from before the current
// install, the folder still holds what was installed last, and it is not newer.
[[nodiscard]] std::optional<installer::KeptPackage> restorable_package(const AppState& state);
// True when a restore may start now: no job runs and a package is restorable.
[[nodiscard]] bool can_start_restore(const AppState& state);
// Reinstalls the restorable package through the update job; does nothing when
// can_start_restore does not hold.
void start_restore(AppState& state);
[[nodiscard]] StatusKind status_kind(const AppState& state);
// Turns the system's login start on or off, then reads back what the system does now;
// a failure becomes the status message "Error: {}".
void set_start_at_login(AppState& state, bool on);
// The backup run that the status message names while that message is shown, when this
// system can open a folder; nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> shown_backup_run(const AppState& state);
// Shows shown_backup_run() in the file manager; a failure becomes the status message "Error: {}".
void open_backup_run(AppState& state);
// Saves the configuration when the per-user folders are known; a failure becomes the
// status message "Could not save configuration: {}". True when the file was written.
bool save_config_reporting(AppState& state);

} // namespace app
