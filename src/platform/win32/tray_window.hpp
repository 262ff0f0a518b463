#pragma once

// The Windows notification-area icon from the inside: the calls that reach the shell, which
// tests replace (wine has no notification area that answers, and a popup menu waits for
// the user), and the hidden window that tests drive with the shell's messages.

#include "platform/tray_icon.hpp"

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string_view>

namespace platform::win32_impl {

inline constexpr wchar_t k_tray_window_class[] = L"VeltranoTrayWindow";
inline constexpr UINT k_tray_icon_id = 9001;
inline constexpr UINT k_tray_callback_message = WM_APP + 0x4D; // 0x804D
inline constexpr UINT k_menu_open = 1001;
inline constexpr UINT k_menu_check = 1002;
inline constexpr UINT k_menu_quit = 1003;
inline constexpr UINT k_balloon_timeout_ms = 10'000;

// The full structure, up to and including guidItem and hBalloonIcon: what every Windows
// since Vista expects.
static_assert(sizeof(NOTIFYICONDATAW) == 976);

struct TrayShell {
    // Shell_NotifyIconW.
    std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> notify_icon;
    // Shows `menu` at `at` for `owner` and waits for the choice: the chosen item's
    // identifier, 0 when the menu was dismissed. TrackPopupMenu with TPM_RETURNCMD.
    std::function<UINT(HMENU menu, HWND owner, POINT at)> track_menu;
    // CreateWindowExW for the hidden window; `parameter` is its creation parameter.
    std::function<HWND(HINSTANCE instance, void* parameter)> create_window;
};

// The real shell.
[[nodiscard]] TrayShell system_tray_shell();

// create_tray_icon over `shell`.
[[nodiscard]] core::Result<std::unique_ptr<TrayIcon>> create_tray_icon(const TrayIconSpec& spec,
                                                                       TrayIconEvents events, TrayShell shell);

// The hidden window that receives the icon's messages.
[[nodiscard]] HWND tray_window_of(const TrayIcon& icon);

// Copies `text` (UTF-8) into a zero-filled wide field of `capacity` units, at most
// `capacity - 1` of them, so the field stays terminated; longer texts are cut.
void copy_to_field(std::string_view text, wchar_t* field, std::size_t capacity);

} // namespace platform::win32_impl
