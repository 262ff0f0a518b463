#include "platform/linux/dbus.hpp"

#include "platform/linux/system_error.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>

namespace platform::linux_impl {

std::string BusError::describe(int result) const
{
    if (sd_bus_error_is_set(&error_) == 0) return describe_errno(result < 0 ? -result : result);
    std::string text = error_.name;
    if (error_.message != nullptr && *error_.message != '\0') {
        text += ": ";
        text += error_.message;
    }
    return text;
}

core::Result<Bus> open_session_bus()
{
    sd_bus* bus = nullptr;
    const int opened = sd_bus_open_user(&bus);
    if (opened < 0) return core::fail("could not connect to the session bus: " + describe_errno(-opened));
    return Bus(bus);
}

WaitRequest bus_wait_request(sd_bus* bus)
{
    WaitRequest request;
    request.fd = sd_bus_get_fd(bus);
    const int events = sd_bus_get_events(bus);
    request.events = static_cast<short>(events > 0 ? events : 0);
    std::uint64_t usec = 0;
    // The timeout is an absolute CLOCK_MONOTONIC time, the clock steady_clock reads here.
    if (sd_bus_get_timeout(bus, &usec) > 0 && usec != std::numeric_limits<std::uint64_t>::max())
        request.deadline = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::microseconds(usec)));
    return request;
}

bool process_pending(sd_bus* bus)
{
    for (;;) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) return false;
        if (processed == 0) return true;
    }
}

bool process_until(sd_bus* bus, const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!process_pending(bus)) return done();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        const int waited = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
        if (waited < 0 && waited != -EINTR) return done();
    }
}

bool name_has_owner(sd_bus* bus, const char* name)
{
    BusError error;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "NameHasOwner", error.get(), &reply, "s", name);
    const Message owned_reply(reply);
    if (called < 0) return false;
    int has_owner = 0;
    if (sd_bus_message_read(reply, "b", &has_owner) < 0) return false;
    return has_owner != 0;
}

} // namespace platform::linux_impl
