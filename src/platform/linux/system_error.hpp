#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>

namespace platform::linux_impl {

// The C library's description of an errno value, as "No such file or directory (os error 2)".
[[nodiscard]] std::string describe_errno(int error);

// Writes all of `bytes` to a descriptor, retrying interrupted writes.
[[nodiscard]] core::Result<> write_all(int fd, std::string_view bytes);

} // namespace platform::linux_impl
