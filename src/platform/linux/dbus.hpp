#pragma once

#include "core/error.hpp"
#include "platform/wait_request.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// Small owners and helpers over sd-bus, shared by the notification-area icon and the
// folder chooser.
namespace platform::linux_impl {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error that frees itself.
class BusError {
public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }
    [[nodiscard]] bool is_set() const { return sd_bus_error_is_set(&error_) != 0; }
    [[nodiscard]] bool has_name(const char* name) const { return sd_bus_error_has_name(&error_, name) != 0; }
    // "name: message", or the errno text when the error carries no name.
    [[nodiscard]] std::string describe(int result) const;

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Connects to the user's session bus ($DBUS_SESSION_BUS_ADDRESS, else the runtime folder's).
[[nodiscard]] core::Result<Bus> open_session_bus();

// What a main loop built on poll() waits for on `bus`.
[[nodiscard]] WaitRequest bus_wait_request(sd_bus* bus);

// Processes everything waiting on `bus` without blocking. False once the connection is gone.
bool process_pending(sd_bus* bus);

// Processes `bus`, waiting for traffic, until `done()` holds, the connection ends or
// `timeout` passes; the handlers that run meanwhile answer calls that arrive. Returns
// `done()`.
bool process_until(sd_bus* bus, const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Whether `name` currently has an owner on the bus.
[[nodiscard]] bool name_has_owner(sd_bus* bus, const char* name);

} // namespace platform::linux_impl
