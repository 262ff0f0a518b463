#pragma once

#include "core/error.hpp"
#include "platform/wait_request.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The three entries of the icon's menu, in menu order (a separator stands before Quit).
inline constexpr std::size_t k_tray_entry_count = 3;
using TrayMenuTexts = std::array<std::string, k_tray_entry_count>;

// What the icon reports to its owner. Every call comes from `TrayIcon::dispatch`, on the
// main thread.
struct TrayIconEvents {
    // The user chose menu entry 0, 1 or 2, clicked the icon (entry 0) or the balloon (entry 0).
    std::function<void(std::size_t entry)> entry_chosen;
    // The menu's current texts; read whenever the desktop asks for the menu.
    std::function<TrayMenuTexts()> menu_texts;
    // The icon went out of sight at run time (the notification area went away).
    std::function<void()> out_of_sight;
    // The desktop refused a balloon after `show_balloon` had sent it.
    std::function<void()> balloon_failed;
};

struct TrayIconSpec {
    // Shown when the pointer rests on the icon.
    std::string tooltip;
    // The icon's image, a PNG.
    std::span<const unsigned char> png;
    // The main window's title, by which Windows finds the window to raise on Open.
    std::string window_title;
};

// The notification-area icon of this system: its menu and its balloon. Main thread only.
class TrayIcon {
public:
    TrayIcon() = default;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    virtual ~TrayIcon() = default;

    // The texts of `TrayIconEvents::menu_texts` changed; hosts that keep a copy are told.
    virtual void menu_texts_changed() = 0;
    // Sends a balloon without waiting for the desktop's answer; a later refusal arrives as
    // `balloon_failed`. Fails with "could not show notification balloon".
    [[nodiscard]] virtual core::Result<> show_balloon(std::string_view title, std::string_view body) = 0;
    // What the main loop waits on between frames; `dispatch` runs when it is ready.
    [[nodiscard]] virtual WaitRequest wait_request() = 0;
    // Handles everything that has arrived, without waiting.
    virtual void dispatch() = 0;
};

// Adds the icon to the notification area. Fails with "could not create tray window" (no
// connection to the desktop), "could not create tray icon" (the image cannot be used) or
// "could not add tray icon" (no notification area, or it refused the icon).
[[nodiscard]] core::Result<std::unique_ptr<TrayIcon>> create_tray_icon(const TrayIconSpec& spec, TrayIconEvents events);

} // namespace platform
