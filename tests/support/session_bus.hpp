#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace test_support {

// A private D-Bus session bus: a dbus-daemon of its own on a socket in a temporary folder,
// made the session bus of this process ($DBUS_SESSION_BUS_ADDRESS) while the object lives.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus();

    [[nodiscard]] const std::string& address() const { return address_; }

private:
    std::filesystem::path folder_;
    pid_t daemon_ = -1;
    std::string address_;
    std::optional<std::string> saved_address_;
};

// Sets $DBUS_SESSION_BUS_ADDRESS to `address` while the object lives.
class SessionBusAddress {
public:
    explicit SessionBusAddress(const std::string& address);
    SessionBusAddress(const SessionBusAddress&) = delete;
    SessionBusAddress& operator=(const SessionBusAddress&) = delete;
    ~SessionBusAddress();

private:
    std::optional<std::string> saved_;
};

// Another client of the session bus on a thread of its own, so that it answers while the
// code under test waits for it. Its connection is used only on that thread: `run` hands
// work over and waits for it.
class BusPeer {
public:
    BusPeer();
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;
    ~BusPeer();

    // Runs `work` on the peer's thread with its connection and waits for it to finish.
    void run(const std::function<void(sd_bus*)>& work);

    // The peer's unique name on the bus.
    [[nodiscard]] std::string unique_name();

private:
    void loop();

    sd_bus* bus_ = nullptr;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Checks `done` until it holds or `timeout` passes, calling `step` in between (which should
// wait a little for whatever makes `done` true).
bool wait_until(const std::function<bool()>& done, const std::function<void()>& step,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace test_support
