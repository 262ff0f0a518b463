#include "platform/tray_icon.hpp"

namespace platform {

// The Windows notification-area icon (its hidden window, Shell_NotifyIconW and the popup
// menu) comes with the Windows window; until then this build runs without a tray.
core::Result<std::unique_ptr<TrayIcon>> create_tray_icon(const TrayIconSpec&, TrayIconEvents)
{
    return core::fail("could not create tray window");
}

} // namespace platform
