#pragma once

#include <cstdint>
#include <string>

namespace platform::win32_impl {

// The system's description of a Win32 error code, as "Access is denied. (os error 5)".
[[nodiscard]] std::string describe_error(std::uint32_t code);

// The same for GetLastError().
[[nodiscard]] std::string describe_last_error();

} // namespace platform::win32_impl
