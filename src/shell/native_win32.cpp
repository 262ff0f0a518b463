#include "shell/native_window.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>

#include <algorithm>

namespace shell::native {

// COM for the folder dialog is initialised by the dialog itself, on this thread, once.
platform::FolderRequest chooser_request(GLFWwindow* window, const std::string& title)
{
    return platform::FolderRequest{.title = title, .parent_window = {}, .owner_window = glfwGetWin32Window(window)};
}

EventWait::EventWait(GLFWwindow*) {}

// Every source is a message for a window of this thread: input for the main window, the
// tray's callbacks and menu commands for its hidden window. glfwPollEvents() has just
// emptied the queue; MWMO_INPUTAVAILABLE also counts input that was seen but not taken.
void EventWait::wait(const std::optional<platform::WaitRequest>& tray,
                     std::chrono::steady_clock::time_point deadline)
{
    if (tray && tray->deadline) deadline = std::min(deadline, *tray->deadline);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::clamp<long long>(left, 0, 60'000)),
                                  QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

} // namespace shell::native
