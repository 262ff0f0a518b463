#include "shell/native_window.hpp"

#include <GLFW/glfw3.h>
// Last: Xlib's macros (None, Status, Bool...) must not meet the headers above.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace shell::native {

platform::FolderRequest chooser_request(GLFWwindow* window, const std::string& title)
{
    // The window as the desktop portal names it, so its chooser stays above this window.
    char handle[32];
    std::snprintf(handle, sizeof handle, "x11:%lx", static_cast<unsigned long>(glfwGetX11Window(window)));
    return platform::FolderRequest{.title = title, .parent_window = handle};
}

EventWait::EventWait(GLFWwindow*) : display_fd_(ConnectionNumber(glfwGetX11Display())) {}

// One poll() on the display connection and the tray's. glfwPollEvents() has just emptied
// Xlib's queue, so whatever comes next arrives on the connection. (GLFW's own wake-up pipe
// is not watched: nothing here posts empty events.)
void EventWait::wait(const std::optional<platform::WaitRequest>& tray,
                     std::chrono::steady_clock::time_point deadline)
{
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    watched[count++] = pollfd{display_fd_, POLLIN, 0};
    if (tray && tray->fd >= 0) {
        watched[count++] = pollfd{tray->fd, tray->events, 0};
        if (tray->deadline) deadline = std::min(deadline, *tray->deadline);
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    ::poll(watched.data(), count, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
}

} // namespace shell::native
