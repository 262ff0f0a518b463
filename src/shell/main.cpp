#include "shell/launch_options.hpp"
#include "shell/window_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = shell::run_window_shell(shell::parse_command_line(arguments));
    // A check job may still be running on its detached thread; ending here, without the
    // library clean-ups that run at exit, keeps it from racing them. The shell has already
    // saved everything, and an update in progress was waited for.
    std::fflush(nullptr);
    std::_Exit(status);
}
