#include "platform/tray_icon.hpp"

#include "core/unicode.hpp"
#include "platform/win32/tray_window.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform::win32_impl {

namespace {

// What the hidden window knows: created before the window, owned by it from WM_NCCREATE
// and freed on WM_DESTROY.
struct TrayWindowContext {
    TrayIconEvents events;
    TrayShell shell;
    // The main window, found by its title: it is the same in every language.
    std::wstring window_title;
    // What NIM_ADD sent, so the icon can be added again when Explorer restarts.
    NOTIFYICONDATAW added{};
};

TrayWindowContext* context_of(HWND window)
{
    return reinterpret_cast<TrayWindowContext*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::wstring wide(std::string_view text)
{
    const std::u16string units = core::utf8_to_utf16_lossy(text);
    return std::wstring(units.begin(), units.end());
}

// Every NOTIFYICONDATAW starts all zero but for these three.
NOTIFYICONDATAW icon_data(HWND window)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(NOTIFYICONDATAW);
    data.hWnd = window;
    data.uID = k_tray_icon_id;
    return data;
}

// Explorer announces a fresh notification area (after it restarted) with this message.
UINT taskbar_created_message()
{
    static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

void carry_out_entry(HWND window, std::size_t entry)
{
    TrayWindowContext* context = context_of(window);
    if (entry == 0) {
        // Straight away, as the click is still the user's: the shell's frame shows it too,
        // but only once one runs.
        const wchar_t* title = context ? context->window_title.c_str() : nullptr;
        if (HWND main_window = title ? ::FindWindowW(nullptr, title) : nullptr) {
            ::ShowWindow(main_window, SW_RESTORE);
            ::SetForegroundWindow(main_window);
        }
    }
    if (context && context->events.entry_chosen) context->events.entry_chosen(entry);
}

void show_menu(HWND window)
{
    TrayWindowContext* context = context_of(window);
    TrayMenuTexts labels{"Open", "Check for updates", "Quit"};
    if (context && context->events.menu_texts) labels = context->events.menu_texts();

    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) return;
    ::AppendMenuW(menu, MF_STRING, k_menu_open, wide(labels[0]).c_str());
    ::AppendMenuW(menu, MF_STRING, k_menu_check, wide(labels[1]).c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, k_menu_quit, wide(labels[2]).c_str());

    POINT at{};
    ::GetCursorPos(&at);
    // Without this the menu does not close when the user clicks elsewhere.
    ::SetForegroundWindow(window);
    UINT chosen = 0;
    if (context && context->shell.track_menu) chosen = context->shell.track_menu(menu, window, at);
    // Lets the menu close properly the next time it is opened.
    ::PostMessageW(window, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    if (chosen >= k_menu_open && chosen <= k_menu_quit) carry_out_entry(window, chosen - k_menu_open);
}

LRESULT CALLBACK tray_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_NCCREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        if (create != nullptr)
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return TRUE;
    }
    case WM_DESTROY:
        if (TrayWindowContext* context = context_of(window)) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            delete context;
        }
        return 0;
    case WM_COMMAND: {
        const UINT id = LOWORD(wparam);
        if (id >= k_menu_open && id <= k_menu_quit) carry_out_entry(window, id - k_menu_open);
        return 0;
    }
    case k_tray_callback_message:
        switch (static_cast<UINT>(lparam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case NIN_BALLOONUSERCLICK:
            carry_out_entry(window, 0);
            break;
        case WM_RBUTTONUP:
            show_menu(window);
            break;
        default:
            break;
        }
        return 0;
    default:
        break;
    }
    if (message == taskbar_created_message() && message != 0) {
        // The icon went with the old notification area; the window must stay within reach
        // if the new one refuses it.
        if (TrayWindowContext* context = context_of(window)) {
            NOTIFYICONDATAW data = context->added;
            const bool added = context->shell.notify_icon && context->shell.notify_icon(NIM_ADD, &data) != FALSE;
            if (!added && context->events.out_of_sight) context->events.out_of_sight();
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

class Win32TrayIcon final : public TrayIcon {
public:
    Win32TrayIcon(HWND window, HICON icon, TrayShell shell) : window_(window), icon_(icon), shell_(std::move(shell)) {}

    ~Win32TrayIcon() override
    {
        NOTIFYICONDATAW data = icon_data(window_);
        if (shell_.notify_icon) shell_.notify_icon(NIM_DELETE, &data);
        ::DestroyIcon(icon_);
        ::DestroyWindow(window_);
    }

    // The menu is built anew, with the current texts, every time it opens.
    void menu_texts_changed() override {}

    core::Result<> show_balloon(std::string_view title, std::string_view body) override
    {
        NOTIFYICONDATAW data = icon_data(window_);
        data.uFlags = NIF_INFO;
        copy_to_field(title, data.szInfoTitle, std::size(data.szInfoTitle));
        copy_to_field(body, data.szInfo, std::size(data.szInfo));
        data.uTimeout = k_balloon_timeout_ms;
        data.dwInfoFlags = NIIF_INFO;
        if (!shell_.notify_icon || shell_.notify_icon(NIM_MODIFY, &data) == FALSE)
            return core::fail("could not show notification balloon");
        return {};
    }

    // The window's messages arrive with every other message of the main thread, which the
    // shell's loop already waits for and dispatches.
    WaitRequest wait_request() override { return {}; }
    void dispatch() override {}

    [[nodiscard]] HWND window() const { return window_; }

private:
    HWND window_;
    HICON icon_;
    TrayShell shell_;
};

} // namespace

void copy_to_field(std::string_view text, wchar_t* field, std::size_t capacity)
{
    if (capacity == 0) return;
    std::fill(field, field + capacity, L'\0');
    const std::u16string units = core::utf8_to_utf16_lossy(text);
    const std::size_t count = std::min(units.size(), capacity - 1);
    for (std::size_t i = 0; i < count; ++i) field[i] = static_cast<wchar_t>(units[i]);
}

TrayShell system_tray_shell()
{
    return TrayShell{
        .notify_icon = [](DWORD message, NOTIFYICONDATAW* data) { return ::Shell_NotifyIconW(message, data); },
        .track_menu =
            [](HMENU menu, HWND owner, POINT at) {
                return static_cast<UINT>(
                    ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
            },
        .create_window =
            [](HINSTANCE instance, void* parameter) {
                return ::CreateWindowExW(0, k_tray_window_class, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, instance,
                                         parameter);
            },
    };
}

core::Result<std::unique_ptr<TrayIcon>> create_tray_icon(const TrayIconSpec& spec, TrayIconEvents events,
                                                         TrayShell shell)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // A second registration (a second icon in one run) fails harmlessly: the class stays.
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = tray_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = k_tray_window_class;
    ::RegisterClassW(&window_class);

    auto* context = new TrayWindowContext{std::move(events), shell, wide(spec.window_title), {}};
    HWND window = shell.create_window ? shell.create_window(instance, context) : nullptr;
    if (window == nullptr) {
        delete context;
        return core::fail("could not create tray window");
    }
    // From here on the window owns the context: DestroyWindow frees it.

    // CreateIconFromResourceEx takes a PNG as it stands since Windows Vista.
    std::vector<BYTE> png(spec.png.begin(), spec.png.end());
    HICON icon = png.empty() ? nullptr
                             : ::CreateIconFromResourceEx(png.data(), static_cast<DWORD>(png.size()), TRUE, 0x30000,
                                                          128, 128, LR_DEFAULTCOLOR);
    if (icon == nullptr) {
        ::DestroyWindow(window);
        return core::fail("could not create tray icon");
    }

    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = k_tray_callback_message;
    data.hIcon = icon;
    copy_to_field(spec.tooltip, data.szTip, std::size(data.szTip));
    context->added = data;
    NOTIFYICONDATAW sent = data;
    if (!shell.notify_icon || shell.notify_icon(NIM_ADD, &sent) == FALSE) {
        ::DestroyIcon(icon);
        ::DestroyWindow(window);
        return core::fail("could not add tray icon");
    }
    return std::unique_ptr<TrayIcon>(std::make_unique<Win32TrayIcon>(window, icon, std::move(shell)));
}

HWND tray_window_of(const TrayIcon& icon) { return static_cast<const Win32TrayIcon&>(icon).window(); }

} // namespace platform::win32_impl

namespace platform {

core::Result<std::unique_ptr<TrayIcon>> create_tray_icon(const TrayIconSpec& spec, TrayIconEvents events)
{
    return win32_impl::create_tray_icon(spec, std::move(events), win32_impl::system_tray_shell());
}

} // namespace platform
