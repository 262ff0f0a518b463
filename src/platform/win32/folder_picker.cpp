#include "platform/folder_picker.hpp"

namespace platform {

// The shell's folder dialog comes with the Windows build of the window.
core::Result<std::optional<std::filesystem::path>> pick_folder(const FolderRequest&)
{
    return core::fail("the folder chooser is not available on this build");
}

} // namespace platform
