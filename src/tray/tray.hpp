#pragma once

#include "core/channel.hpp"
#include "core/error.hpp"
#include "platform/tray_icon.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

// The notification-area icon, whatever the system: its command channel, its menu texts,
// carrying out a chosen entry, and the balloon. The system's own icon is platform's.
namespace tray {

// A command for the controller, taken at the start of a frame.
enum class TrayCommand : std::uint8_t { Open = 0, CheckForUpdates = 1 };

// The menu's entries, in menu order.
enum class MenuEntry : std::uint8_t { Open = 0, CheckForUpdates = 1, Quit = 2 };

using MenuTexts = platform::TrayMenuTexts;

// "Open", "Check for updates", "Quit": the menu's texts until the controller sets its own.
[[nodiscard]] MenuTexts default_menu_texts();

// The menu's texts, shared between the controller and the icon.
class MenuLabels {
public:
    [[nodiscard]] MenuTexts read() const;
    // Replaces the texts; true when they changed.
    bool replace(const MenuTexts& texts);

private:
    mutable std::mutex mutex_;
    MenuTexts texts_ = default_menu_texts();
};

// What the icon does to the window directly. Each runs on the main thread, between frames.
struct WindowHooks {
    // Runs the next frame soon.
    std::function<void()> request_repaint;
    // Shows the window, un-minimised and focused.
    std::function<void()> raise;
    // Ends the program; an update in progress is allowed to finish first.
    std::function<void()> quit;
};

// What carrying out an entry needs: the channel's sending end, the window, the texts.
struct TrayContext {
    core::Sender<TrayCommand> commands;
    WindowHooks window;
    std::shared_ptr<MenuLabels> labels;
};

// Open raises the window and sends `Open`; Check for updates sends `CheckForUpdates`;
// Quit ends the program without sending anything. A repaint follows every command.
void carry_out_entry(const TrayContext& context, MenuEntry entry);

using CreateIcon = std::function<core::Result<std::unique_ptr<platform::TrayIcon>>(const platform::TrayIconSpec&,
                                                                                    platform::TrayIconEvents)>;

// The icon as the controller holds it. Dropping it removes the icon. Main thread only.
class TrayHandle {
public:
    // Adds the icon with `tooltip` (the program's name, also the main window's title, by
    // which the icon finds the window) and the PNG `icon`; fails with "could not create tray
    // window", "could not create tray icon" or "could not add tray icon". `create_icon` is
    // the system's icon (tests pass their own).
    [[nodiscard]] static core::Result<std::unique_ptr<TrayHandle>> create(WindowHooks window, std::string tooltip,
                                                                          std::span<const unsigned char> icon,
                                                                          const CreateIcon& create_icon =
                                                                              platform::create_tray_icon);

    TrayHandle(const TrayHandle&) = delete;
    TrayHandle& operator=(const TrayHandle&) = delete;
    ~TrayHandle();

    // The next command, without waiting.
    [[nodiscard]] std::optional<TrayCommand> try_receive();
    // Sets the menu's texts; the desktop hears of a change.
    void set_labels(const MenuTexts& texts);
    // Fails with "could not show notification balloon". The desktop may still refuse it
    // later: `take_balloon_failure` tells.
    [[nodiscard]] core::Result<> show_balloon(const std::string& title, const std::string& body);
    // True once after the desktop refused a balloon that `show_balloon` had sent.
    [[nodiscard]] bool take_balloon_failure();

    [[nodiscard]] platform::WaitRequest wait_request();
    void dispatch();

private:
    struct Shared;
    TrayHandle(core::Receiver<TrayCommand> receiver, std::unique_ptr<Shared> shared,
               std::unique_ptr<platform::TrayIcon> icon);

    core::Receiver<TrayCommand> receiver_;
    std::unique_ptr<Shared> shared_;
    std::unique_ptr<platform::TrayIcon> icon_;
};

} // namespace tray
