#include "shell/launch_options.hpp"

#include "app/app_state.hpp"

#include <algorithm>

namespace shell {

LaunchOptions parse_command_line(std::span<const std::string_view> arguments)
{
    return LaunchOptions{.start_hidden = std::ranges::find(arguments, app::k_start_hidden_argument) != arguments.end()};
}

} // namespace shell
