#pragma once

#include <string>

namespace platform::linux_impl {

// The C library's description of an errno value, as "No such file or directory (os error 2)".
[[nodiscard]] std::string describe_errno(int error);

} // namespace platform::linux_impl
