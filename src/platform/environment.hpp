#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// The value of an environment variable as UTF-8, or nothing when it is not set.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);

// A moment in the user's local time zone, as "2026-12-15 14:05:09".
[[nodiscard]] std::string local_time_text(std::chrono::system_clock::time_point moment);

} // namespace platform
