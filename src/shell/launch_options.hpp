#pragma once

#include <span>
#include <string_view>

namespace shell {

// What the command line asks of the program. Its one documented argument, "--hidden"
// (app::k_start_hidden_argument), starts it hidden in the notification area, as login
// does; everything else on the command line is ignored.
struct LaunchOptions {
    bool start_hidden = false;

    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

// `arguments` without the program's own name.
[[nodiscard]] LaunchOptions parse_command_line(std::span<const std::string_view> arguments);

} // namespace shell
