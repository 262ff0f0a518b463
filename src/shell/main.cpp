#include "shell/window_shell.hpp"

#include <cstdio>
#include <cstdlib>

int main()
{
    const int status = shell::run_window_shell();
    // A check job may still be running on its detached thread; ending here, without the
    // library clean-ups that run at exit, keeps it from racing them. The shell has already
    // saved everything, and an update in progress was waited for.
    std::fflush(nullptr);
    std::_Exit(status);
}
