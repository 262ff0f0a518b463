#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// The text form of a path for messages: UTF-8, with anything that has no UTF-8 form
// (a lone UTF-16 surrogate on Windows, a malformed byte sequence elsewhere) shown as U+FFFD.
[[nodiscard]] std::string display(const std::filesystem::path& path);

// The exact UTF-8 form of a path, or nothing when the path has none.
[[nodiscard]] std::optional<std::string> utf8_of(const std::filesystem::path& path);

// The native path whose UTF-8 form is `text` (expected to be valid UTF-8).
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

} // namespace core
