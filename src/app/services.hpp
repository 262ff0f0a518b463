#pragma once

#include "core/error.hpp"
#include "installer/job_message.hpp"
#include "installer/update_job.hpp"
#include "platform/wait_request.hpp"
#include "tray/tray.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What the controller needs from the world around it, each behind a small interface so the
// controller runs in tests without a window, threads, a tray or a real clock.
namespace app {

// What the window toolkit does for the controller. Main thread only.
class Viewport {
public:
    virtual ~Viewport() = default;
    // True when the user asked to close the window during this frame.
    [[nodiscard]] virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    // Ends the event loop after this frame: the program exits.
    virtual void quit() = 0;
    // Asks for the next frame within `delay` at the latest.
    virtual void request_repaint_within(std::chrono::milliseconds delay) = 0;
    // Runs the next frame as soon as possible; also between frames.
    virtual void wake() = 0;
};

using tray::TrayCommand;

// The notification-area icon as the controller sees it. Main thread only.
class Tray {
public:
    virtual ~Tray() = default;
    // The next command, without waiting.
    [[nodiscard]] virtual std::optional<TrayCommand> try_receive() = 0;
    // The menu's "Open", "Check for updates" and "Quit" labels.
    virtual void set_labels(const std::array<std::string, 3>& labels) = 0;
    // Fails with "could not show notification balloon".
    [[nodiscard]] virtual core::Result<> show_balloon(const std::string& title, const std::string& body) = 0;
    // True once after the desktop refused a balloon that `show_balloon` had sent.
    [[nodiscard]] virtual bool take_balloon_failure() = 0;
    // What the window's event loop waits on for the icon, if anything; `dispatch` handles
    // what arrived. The icon's hooks run inside `dispatch`.
    [[nodiscard]] virtual std::optional<platform::WaitRequest> wait_request() = 0;
    virtual void dispatch() = 0;
};

// Creates the tray icon, which reaches the window through `window`; fails with "could not
// create tray window", "could not create tray icon" or "could not add tray icon".
using TrayFactory = std::function<core::Result<std::unique_ptr<Tray>>(tray::WindowHooks window)>;

// Starts the background jobs. The real one starts a detached thread per job.
class JobRunner {
public:
    virtual ~JobRunner() = default;
    // Each returns false when the job could not be started; the sending end is then gone.
    [[nodiscard]] virtual bool start_check(installer::JobSender sender) = 0;
    [[nodiscard]] virtual bool start_update(installer::UpdateJob job) = 0;
    // Jobs started before release() is called are started all the same (their threads
    // exist), but wait to begin their work until then. The shell holds the check that the
    // first frame starts until that frame is on screen, so that the two do not share the
    // processor while the window first appears. A runner that never holds ignores both.
    virtual void hold() {}
    virtual void release() {}
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;
// The calendar clock, for backup ages and the moments servers name.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// A number drawn evenly from [0, 1).
using RandomFraction = std::function<double()>;

// Opens the system's folder chooser titled `title` and waits for it: the chosen folder,
// nothing when the user cancelled, or a failure when this system has no chooser.
using FolderPicker = std::function<core::Result<std::optional<std::filesystem::path>>(const std::string& title)>;

// Hands a web address to the user's browser without waiting; fails when the address is
// not an https: one or nothing could open it.
using UrlOpener = std::function<core::Result<>(const std::string& url)>;
// Shows a folder in the desktop's file manager without waiting; fails when it is not an
// existing folder or nothing could show it.
using FolderOpener = std::function<core::Result<>(const std::filesystem::path& folder)>;
// Starting the program at login, through the system's own entry: `read` tells whether
// the system does it now; `write` turns it on or off.
struct LoginStartSwitch {
    std::function<core::Result<bool>()> read;
    std::function<core::Result<>(bool on)> write;
};

struct Services {
    std::shared_ptr<JobRunner> jobs;
    TrayFactory create_tray;
    Clock now;
    // Unset: this system has no folder chooser.
    FolderPicker pick_folder;
    // Unset: links in the release notes open nothing.
    UrlOpener open_url;
    // Unset: the status bar offers no way to a backup run's folder.
    FolderOpener open_folder;
    // Unset functions: this system cannot start the program at login.
    LoginStartSwitch login_start;
    // Unset: the system clock.
    WallClock wall_now = {};
    // Spreads the automatic checks of machines started together; unset: no spread.
    RandomFraction random = {};
};

// Threads for the jobs, the system's notification-area icon, the steady and system clocks,
// the desktop's folder chooser and its browser, the system's login start for the running
// program, a random source.
[[nodiscard]] Services real_services();

} // namespace app
