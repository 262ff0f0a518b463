#pragma once

#include "support/session_bus.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// A balloon as the notification server received it.
struct ReceivedNotification {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::int32_t image_width = 0;
    std::int32_t image_height = 0;
    std::int32_t expire_timeout = 0;
    std::uint32_t id = 0;
};

// One entry of a menu as GetLayout describes it: its id, and its label (or "[separator]").
struct ShownMenuEntry {
    std::int32_t id = 0;
    std::string shown;
};

// Reads a com.canonical.dbusmenu GetLayout reply: the revision and the root's children.
std::vector<ShownMenuEntry> read_menu_layout(sd_bus_message* reply, std::uint32_t* revision = nullptr);

// A call the desktop made; `done` is set once its reply was read on the peer's thread.
struct PendingCall {
    std::atomic<bool> done{false};
    // The error's name when the reply was an error.
    std::string error;
};

// The desktop side of the notification area on a private bus, played by a `BusPeer`: the
// StatusNotifierWatcher with a host, and the notification server. Its state is read from the
// test's thread.
class FakeDesktop {
public:
    struct Options {
        bool watcher = true;
        bool host = true;
        bool refuse_registration = false;
        bool notification_server = true;
        bool refuse_notifications = false;
    };

    FakeDesktop(BusPeer& peer, Options options);
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;
    ~FakeDesktop();

    [[nodiscard]] std::vector<std::string> registered_items() const;
    [[nodiscard]] std::vector<ReceivedNotification> notifications() const;
    // Revisions announced by the items' menus' LayoutUpdated signals.
    [[nodiscard]] std::vector<std::uint32_t> layout_updates() const;

    // The watcher leaves the bus (the panel quit) or comes back, without items.
    void drop_watcher();
    void restore_watcher();
    // The notification area goes away or comes back while the watcher stays.
    void set_host(bool present);
    // The user clicked a balloon (or the server says so for another program's balloon).
    void invoke_action(std::uint32_t id, const std::string& action);

    // Calls `member` of `interface` on `destination` at `path` without waiting: `append`
    // adds the arguments, `read` reads the reply, both on the peer's thread.
    [[nodiscard]] std::shared_ptr<PendingCall> call(const std::string& destination, const std::string& path,
                                                    const std::string& interface, const std::string& member,
                                                    std::function<int(sd_bus_message*)> append,
                                                    std::function<void(sd_bus_message*)> read);

private:
    struct State;
    BusPeer& peer_;
    std::unique_ptr<State> state_;
};

} // namespace test_support
