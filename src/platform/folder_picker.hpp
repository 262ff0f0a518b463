#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct FolderRequest {
    // The chooser's title.
    std::string title;
    // The window the chooser belongs to, as the desktop portal names windows ("x11:<id>
    // in hex"); empty for none.
    std::string parent_window;
    // On Windows, the window (HWND) that owns the dialog; null for none.
    void* owner_window = nullptr;
};

// Opens the desktop's own folder chooser and waits until the user closes it, like a modal
// dialog. Gives the chosen folder, or nothing when the user cancelled or the chooser
// failed on the way. Fails only when this system has no folder chooser at all; the
// message says why. Main thread.
[[nodiscard]] core::Result<std::optional<std::filesystem::path>> pick_folder(const FolderRequest& request);

} // namespace platform
