#pragma once

#include "core/error.hpp"
#include "platform/autostart.hpp"
#include "platform/linux/xdg.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// The XDG autostart desktop entry, as text, apart from the files it lives in.
namespace platform::linux_impl {

// Where the entry for `id` lives: <config home>/autostart/<id>.desktop.
[[nodiscard]] core::Result<std::filesystem::path> autostart_file(const EnvLookup& env, std::string_view id);

// The whole desktop entry that starts `entry.program` with `entry.argument`. The program's
// path is quoted and escaped for the Exec key where it needs to be; a path or name with
// control characters, or a relative path, cannot be written and fails.
[[nodiscard]] core::Result<std::string> autostart_entry_text(const LoginStart& entry);

// Whether a desktop entry's text asks to be started: false when its [Desktop Entry] group
// says Hidden=true or X-GNOME-Autostart-enabled=false.
[[nodiscard]] bool autostart_entry_active(std::string_view text);

} // namespace platform::linux_impl
