#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string>

// Starting the program when the user logs in, through the system's own per-user entry:
// on Linux an XDG autostart desktop entry in $XDG_CONFIG_HOME/autostart/ (by default
// ~/.config/autostart/), on Windows a value under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run. The Windows installer
// writes the same value, so the two agree on what "on" means.
namespace platform {

// The program as login starts it.
struct LoginStart {
    // Linux: the desktop entry's file name without ".desktop", also its icon's name.
    std::string id;
    // Linux: the entry's Name; Windows: the Run value's name.
    std::string name;
    // Absolute path of the program to start.
    std::filesystem::path program;
    // The one argument it is started with (may be empty).
    std::string argument;
};

// Whether the system starts `entry.id` at login now, read from the system each time. On
// Linux an entry that is hidden (Hidden=true, or X-GNOME-Autostart-enabled=false, as
// session settings write it) counts as off. Fails with the system's reason when the
// entry exists but cannot be read.
[[nodiscard]] core::Result<bool> login_start_enabled(const LoginStart& entry);

// Writes the system's entry (replacing one that is there) or removes it; removing an
// entry that is not there succeeds. Fails with the path or key and the system's reason.
[[nodiscard]] core::Result<> set_login_start(const LoginStart& entry, bool enabled);

// Absolute path of the running program, as login should start it.
[[nodiscard]] core::Result<std::filesystem::path> running_program();

} // namespace platform
