// The Windows notification-area icon, driven through its hidden window with the messages the
// shell sends. Wine delivers no notification-area callbacks, so the test plays the shell:
// it records what Shell_NotifyIconW would have been given and answers for the popup menu,
// reading the menu back as it was built.
#include "platform/win32/tray_window.hpp"

#include "app/app_icon.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

namespace {

using platform::win32_impl::k_tray_callback_message;
using platform::win32_impl::k_tray_icon_id;
using platform::win32_impl::TrayShell;
using tray::TrayCommand;

constexpr char k_title[] = "Veltrano Extension Updater";

struct MenuItem {
    UINT id = 0;
    UINT type = 0;
    std::wstring text;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// What the shell was asked, and what it answers.
struct FakeShell {
    std::vector<std::pair<DWORD, NOTIFYICONDATAW>> calls;
    bool refuse_add = false;
    bool refuse_modify = false;
    bool no_window = false;
    HWND created = nullptr;
    // The menu as it was shown, its owner, and the item the "user" picks (0: dismissed).
    std::vector<MenuItem> menu;
    HWND menu_owner = nullptr;
    UINT pick = 0;
    int menus_shown = 0;

    TrayShell shell()
    {
        const TrayShell real = platform::win32_impl::system_tray_shell();
        return TrayShell{
            .notify_icon =
                [this](DWORD message, NOTIFYICONDATAW* data) {
                    calls.emplace_back(message, *data);
                    if (message == NIM_ADD && refuse_add) return FALSE;
                    if (message == NIM_MODIFY && refuse_modify) return FALSE;
                    return TRUE;
                },
            .track_menu =
                [this](HMENU menu_handle, HWND owner, POINT) {
                    ++menus_shown;
                    menu_owner = owner;
                    menu = read_menu(menu_handle);
                    return pick;
                },
            .create_window =
                [this, real](HINSTANCE instance, void* parameter) -> HWND {
                    if (no_window) return nullptr;
                    created = real.create_window(instance, parameter);
                    return created;
                },
        };
    }

    static std::vector<MenuItem> read_menu(HMENU menu)
    {
        std::vector<MenuItem> items;
        const int count = ::GetMenuItemCount(menu);
        for (int i = 0; i < count; ++i) {
            wchar_t text[256] = {};
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
            info.dwTypeData = text;
            info.cch = static_cast<UINT>(std::size(text));
            EXPECT_TRUE(::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
            items.push_back({info.wID, info.fType, info.fType & MFT_SEPARATOR ? L"" : text});
        }
        return items;
    }

    [[nodiscard]] std::vector<DWORD> messages() const
    {
        std::vector<DWORD> sent;
        for (const auto& call : calls) sent.push_back(call.first);
        return sent;
    }
};

std::wstring field(const wchar_t* text) { return std::wstring(text); }

// A tray as the program holds it, over the real window and icon and the fake shell.
struct Stand {
    FakeShell shell;
    std::vector<std::string> window_calls;
    std::unique_ptr<tray::TrayHandle> handle;
    HWND window = nullptr;

    core::Result<std::unique_ptr<tray::TrayHandle>> create(std::string tooltip = k_title,
                                                           std::span<const unsigned char> png = app::app_icon_png())
    {
        tray::WindowHooks hooks{
            .request_repaint = [this] { window_calls.push_back("repaint"); },
            .raise = [this] { window_calls.push_back("raise"); },
            .quit = [this] { window_calls.push_back("quit"); },
        };
        return tray::TrayHandle::create(std::move(hooks), std::move(tooltip), png,
                                        [this](const platform::TrayIconSpec& spec, platform::TrayIconEvents events) {
                                            auto icon = platform::win32_impl::create_tray_icon(
                                                spec, std::move(events), shell.shell());
                                            if (icon) window = platform::win32_impl::tray_window_of(**icon);
                                            return icon;
                                        });
    }

    void open(std::string tooltip = k_title)
    {
        auto created = create(std::move(tooltip));
        ASSERT_TRUE(created) << created.error().outermost();
        handle = std::move(*created);
        ASSERT_NE(window, nullptr);
    }

    LRESULT send(UINT message, WPARAM wparam, LPARAM lparam) { return ::SendMessageW(window, message, wparam, lparam); }

    std::vector<TrayCommand> received()
    {
        std::vector<TrayCommand> commands;
        while (const auto command = handle->try_receive()) commands.push_back(*command);
        return commands;
    }
};

TEST(Win32TrayIcon, AddsTheIconFromAHiddenWindowAndRemovesItWhenDropped)
{
    Stand stand;
    stand.open();

    wchar_t class_name[64] = {};
    ::GetClassNameW(stand.window, class_name, static_cast<int>(std::size(class_name)));
    EXPECT_EQ(field(class_name), L"VeltranoTrayWindow");
    EXPECT_FALSE(::IsWindowVisible(stand.window));

    ASSERT_EQ(stand.shell.messages(), std::vector<DWORD>{NIM_ADD});
    const NOTIFYICONDATAW& added = stand.shell.calls[0].second;
    EXPECT_EQ(added.cbSize, 976u);
    EXPECT_EQ(added.hWnd, stand.window);
    EXPECT_EQ(added.uID, 9001u);
    EXPECT_EQ(added.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(added.uCallbackMessage, 0x804Du);
    EXPECT_EQ(field(added.szTip), L"Veltrano Extension Updater");
    EXPECT_EQ(field(added.szInfo), L"");
    // The icon is the program's PNG at 128 x 128.
    ASSERT_NE(added.hIcon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(added.hIcon, &info));
    BITMAP colour{};
    ASSERT_NE(info.hbmColor, nullptr);
    ::GetObjectW(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, 128);
    EXPECT_EQ(colour.bmHeight, 128);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);

    const HWND window = stand.window;
    stand.handle.reset();
    ASSERT_EQ(stand.shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_DELETE}));
    const NOTIFYICONDATAW& deleted = stand.shell.calls[1].second;
    EXPECT_EQ(deleted.cbSize, 976u);
    EXPECT_EQ(deleted.hWnd, window);
    EXPECT_EQ(deleted.uID, k_tray_icon_id);
    EXPECT_EQ(deleted.uFlags, 0u);
    EXPECT_FALSE(::IsWindow(window));
}

TEST(Win32TrayIcon, EachFailureHasItsTextAndLeavesNoWindow)
{
    const unsigned char not_png[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    struct Case {
        const char* name;
        bool no_window;
        bool refuse_add;
        std::span<const unsigned char> png;
        const char* text;
        std::vector<DWORD> shell_calls;
    };
    const Case cases[] = {
        {"no window", true, false, app::app_icon_png(), "could not create tray window", {}},
        {"an image that is no icon", false, false, not_png, "could not create tray icon", {}},
        {"the notification area refuses", false, true, app::app_icon_png(), "could not add tray icon", {NIM_ADD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand stand;
        stand.shell.no_window = c.no_window;
        stand.shell.refuse_add = c.refuse_add;
        const auto created = stand.create(k_title, c.png);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().outermost(), c.text);
        EXPECT_EQ(stand.shell.messages(), c.shell_calls);
        if (stand.shell.created != nullptr) {
            EXPECT_FALSE(::IsWindow(stand.shell.created));
        }
    }
}

TEST(Win32TrayIcon, WindowProcedureTurnsTheShellsMessagesIntoCommands)
{
    struct Case {
        const char* name;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        std::vector<std::string> window_calls;
        std::vector<TrayCommand> commands;
    };
    const std::vector<std::string> open_calls{"raise", "repaint"};
    const std::vector<TrayCommand> open{TrayCommand::Open};
    const std::vector<TrayCommand> check{TrayCommand::CheckForUpdates};
    const Case cases[] = {
        {"left button released", k_tray_callback_message, 0, WM_LBUTTONUP, open_calls, open},
        {"double click", k_tray_callback_message, 0, WM_LBUTTONDBLCLK, open_calls, open},
        {"balloon clicked", k_tray_callback_message, 0, NIN_BALLOONUSERCLICK, open_calls, open},
        {"left button pressed", k_tray_callback_message, 0, WM_LBUTTONDOWN, {}, {}},
        {"pointer moved", k_tray_callback_message, 0, WM_MOUSEMOVE, {}, {}},
        {"balloon timed out", k_tray_callback_message, 0, NIN_BALLOONTIMEOUT, {}, {}},
        {"menu: Open", WM_COMMAND, 1001, 0, open_calls, open},
        {"menu: Check for updates", WM_COMMAND, 1002, 0, {"repaint"}, check},
        {"menu: Check, with a notification code", WM_COMMAND, MAKEWPARAM(1002, 1), 0, {"repaint"}, check},
        {"menu: Quit", WM_COMMAND, 1003, 0, {"quit"}, {}},
        {"an unknown item", WM_COMMAND, 1004, 0, {}, {}},
        {"an item below the menu's", WM_COMMAND, 1000, 0, {}, {}},
    };
    Stand stand;
    stand.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stand.window_calls.clear();
        EXPECT_EQ(stand.send(c.message, c.wparam, c.lparam), 0);
        EXPECT_EQ(stand.window_calls, c.window_calls);
        EXPECT_EQ(stand.received(), c.commands);
    }
    EXPECT_EQ(stand.shell.menus_shown, 0);
}

TEST(Win32TrayIcon, RightClickShowsTheMenuInTheCurrentLanguageAndCarriesOutTheChoice)
{
    struct Case {
        const char* name;
        UINT pick;
        std::vector<std::string> window_calls;
        std::vector<TrayCommand> commands;
    };
    const Case cases[] = {
        {"dismissed", 0, {}, {}},
        {"Open", 1001, {"raise", "repaint"}, {TrayCommand::Open}},
        {"Check for updates", 1002, {"repaint"}, {TrayCommand::CheckForUpdates}},
        {"Quit", 1003, {"quit"}, {}},
    };
    Stand stand;
    stand.open();
    stand.handle->set_labels({"Ouvrir", "Rechercher des mises à jour", "Quitter"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stand.window_calls.clear();
        stand.shell.pick = c.pick;
        stand.shell.menu.clear();
        stand.send(k_tray_callback_message, 0, WM_RBUTTONUP);

        const std::vector<MenuItem> expected{{1001, MFT_STRING, L"Ouvrir"},
                                             {1002, MFT_STRING, L"Rechercher des mises \u00e0 jour"},
                                             {0, MFT_SEPARATOR, L""},
                                             {1003, MFT_STRING, L"Quitter"}};
        EXPECT_EQ(stand.shell.menu, expected);
        EXPECT_EQ(stand.shell.menu_owner, stand.window);
        EXPECT_EQ(stand.window_calls, c.window_calls);
        EXPECT_EQ(stand.received(), c.commands);
        // The menu is followed by an empty message to its owner.
        MSG message{};
        EXPECT_TRUE(::PeekMessageW(&message, stand.window, WM_NULL, WM_NULL, PM_REMOVE));
    }

    // The next right click after a change of language shows the new texts.
    stand.handle->set_labels({"Open", "Check for updates", "Quit"});
    stand.shell.pick = 0;
    stand.send(k_tray_callback_message, 0, WM_RBUTTONUP);
    ASSERT_EQ(stand.shell.menu.size(), 4u);
    EXPECT_EQ(stand.shell.menu[1].text, L"Check for updates");
}

TEST(Win32TrayIcon, BalloonChangesOnlyTheInfoFieldsAndReportsARefusal)
{
    Stand stand;
    stand.open();
    ASSERT_TRUE(stand.handle->show_balloon("Mise à jour disponible", "La version 1.2.0 est disponible."));
    ASSERT_EQ(stand.shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_MODIFY}));
    const NOTIFYICONDATAW& balloon = stand.shell.calls[1].second;
    EXPECT_EQ(balloon.cbSize, 976u);
    EXPECT_EQ(balloon.hWnd, stand.window);
    EXPECT_EQ(balloon.uID, 9001u);
    EXPECT_EQ(balloon.uFlags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(field(balloon.szInfoTitle), L"Mise \u00e0 jour disponible");
    EXPECT_EQ(field(balloon.szInfo), L"La version 1.2.0 est disponible.");
    EXPECT_EQ(balloon.uTimeout, 10000u);
    EXPECT_EQ(balloon.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));
    // Icon, tooltip and callback stay as they were.
    EXPECT_EQ(balloon.hIcon, nullptr);
    EXPECT_EQ(field(balloon.szTip), L"");
    EXPECT_EQ(balloon.uCallbackMessage, 0u);

    stand.shell.refuse_modify = true;
    const auto refused = stand.handle->show_balloon("t", "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().outermost(), "could not show notification balloon");
    // A refusal is told at once; there is nothing to learn later.
    EXPECT_FALSE(stand.handle->take_balloon_failure());
}

TEST(Win32TrayIcon, LongTextsAreCutToTheirFieldsInUtf16Units)
{
    // Each "日" is one UTF-16 unit and three UTF-8 bytes; "😀" is two units.
    const std::string japanese_300 = [] {
        std::string text;
        for (int i = 0; i < 300; ++i) text += "日";
        return text;
    }();
    struct Case {
        const char* name;
        std::string text;
        std::size_t tip_units;
        std::size_t info_units;
    };
    const Case cases[] = {
        {"short", "abc", 3, 3},
        {"127 units", std::string(127, 'a'), 127, 127},
        {"128 units", std::string(128, 'a'), 127, 128},
        {"255 units", std::string(255, 'b'), 127, 255},
        {"256 units", std::string(256, 'b'), 127, 255},
        {"300 Japanese characters", japanese_300, 127, 255},
        {"surrogate pairs", std::string(126, 'c') + "😀😀", 127, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand stand;
        stand.open(c.text);
        ASSERT_TRUE(stand.handle->show_balloon(c.text, c.text));
        const NOTIFYICONDATAW& added = stand.shell.calls[0].second;
        const NOTIFYICONDATAW& balloon = stand.shell.calls[1].second;
        EXPECT_EQ(field(added.szTip).size(), c.tip_units);
        EXPECT_EQ(field(balloon.szInfo).size(), c.info_units);
        // The title field holds 63 units.
        EXPECT_EQ(field(balloon.szInfoTitle).size(), std::min<std::size_t>(c.info_units, 63));
        // The unit after the text, and every unit up to the field's end, is zero.
        for (std::size_t i = c.tip_units; i < std::size(added.szTip); ++i) ASSERT_EQ(added.szTip[i], L'\0');
        for (std::size_t i = c.info_units; i < std::size(balloon.szInfo); ++i) ASSERT_EQ(balloon.szInfo[i], L'\0');
    }
}

TEST(Win32TrayIcon, ANewNotificationAreaGetsTheIconAgain)
{
    Stand stand;
    stand.open();
    const UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    ASSERT_NE(taskbar_created, 0u);

    stand.send(taskbar_created, 0, 0);
    ASSERT_EQ(stand.shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_ADD}));
    const NOTIFYICONDATAW& first = stand.shell.calls[0].second;
    const NOTIFYICONDATAW& again = stand.shell.calls[1].second;
    EXPECT_EQ(again.cbSize, 976u);
    EXPECT_EQ(again.hWnd, stand.window);
    EXPECT_EQ(again.uID, 9001u);
    EXPECT_EQ(again.uFlags, first.uFlags);
    EXPECT_EQ(again.uCallbackMessage, 0x804Du);
    EXPECT_EQ(again.hIcon, first.hIcon);
    EXPECT_EQ(field(again.szTip), L"Veltrano Extension Updater");
    EXPECT_TRUE(stand.window_calls.empty());

    // A notification area that refuses the icon: the window must stay within reach.
    stand.shell.refuse_add = true;
    stand.send(taskbar_created, 0, 0);
    EXPECT_EQ(stand.window_calls, (std::vector<std::string>{"raise", "repaint"}));
    EXPECT_EQ(stand.received(), std::vector<TrayCommand>{TrayCommand::Open});
}

// A stand-in for the main window: a top-level window with a title of this test's own, so
// that no other test running at once in the same wine prefix finds it by the program's title.
constexpr char k_stand_in_title[] = "Veltrano Extension Updater (stand-in)";

class TitledWindow {
public:
    TitledWindow()
    {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = ::DefWindowProcW;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"VeuTestMainWindow";
        ::RegisterClassW(&window_class);
        window_ = ::CreateWindowExW(0, L"VeuTestMainWindow", L"Veltrano Extension Updater (stand-in)", WS_OVERLAPPEDWINDOW,
                                    0, 0, 400, 300, nullptr, nullptr, window_class.hInstance, nullptr);
    }
    TitledWindow(const TitledWindow&) = delete;
    TitledWindow& operator=(const TitledWindow&) = delete;
    ~TitledWindow() { ::DestroyWindow(window_); }
    [[nodiscard]] HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

void pump_messages()
{
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

TEST(Win32TrayIcon, OpenRestoresTheWindowFoundByItsTitle)
{
    TitledWindow main_window;
    ASSERT_NE(main_window.get(), nullptr);
    ::ShowWindow(main_window.get(), SW_SHOWMINNOACTIVE);
    pump_messages();
    ASSERT_TRUE(::IsIconic(main_window.get()));

    Stand stand;
    stand.open(k_stand_in_title);
    stand.send(k_tray_callback_message, 0, WM_LBUTTONUP);
    // The window manager may take its time to map the window under X.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((::IsIconic(main_window.get()) || !::IsWindowVisible(main_window.get())) &&
           std::chrono::steady_clock::now() < deadline) {
        pump_messages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    EXPECT_FALSE(::IsIconic(main_window.get()));
    EXPECT_TRUE(::IsWindowVisible(main_window.get()));
    EXPECT_EQ(stand.received(), std::vector<TrayCommand>{TrayCommand::Open});
}

} // namespace
