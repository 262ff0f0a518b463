#pragma once

#include <chrono>
#include <optional>

namespace platform {

// What an event source asks of a main loop that waits in poll(): a descriptor, the poll
// events to wait for, and the moment by which it must be dispatched even when nothing
// arrives (none: no such moment).
struct WaitRequest {
    int fd = -1;
    short events = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

} // namespace platform
