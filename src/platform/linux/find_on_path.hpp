#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_impl {

// The first executable regular file named `program` in a folder of $PATH; nothing when
// PATH is unset or holds none. To a shell an empty entry is the current folder; here it is
// skipped, as a program started from the desktop should not run whatever lies there.
[[nodiscard]] std::optional<std::string> find_on_path(std::string_view program);

} // namespace platform::linux_impl
