#pragma once

#include "platform/folder_picker.hpp"
#include "platform/wait_request.hpp"

#include <chrono>
#include <optional>
#include <string>

struct GLFWwindow;

// The little the window shell does differently on each system: how the folder chooser
// names its owner, and how the loop waits between frames. One file per system implements
// it (native_x11.cpp, native_win32.cpp).
namespace shell::native {

// The folder chooser belonging to `window`, titled `title`.
[[nodiscard]] platform::FolderRequest chooser_request(GLFWwindow* window, const std::string& title);

// Waits until the window system has something for the window (or, on Windows, for any window
// of the main thread, the tray's included), until `tray` is ready, or until `deadline`,
// whichever comes first. Handles nothing itself: glfwPollEvents() and the tray's dispatch do.
class EventWait {
public:
    explicit EventWait(GLFWwindow* window);
    void wait(const std::optional<platform::WaitRequest>& tray, std::chrono::steady_clock::time_point deadline);

private:
    int display_fd_ = -1;
};

} // namespace shell::native
