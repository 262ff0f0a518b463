#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>

namespace platform {

// The bytes this user may still write on the file system that holds `folder` (quotas and
// reserved blocks taken off). Fails with the system's description.
[[nodiscard]] core::Result<std::uint64_t> free_space(const std::filesystem::path& folder);

} // namespace platform
