#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// Handing an address or a folder to the desktop: the user's browser, the file manager.
namespace platform {

// True when `url` is one that open_url() hands on: "https://" (the scheme in any letter
// case) followed by a host, with no spaces, control characters, quotes or backslashes, and
// at most 2,048 bytes. Files, programs and every other scheme are refused.
[[nodiscard]] bool is_web_address(std::string_view url);

// Opens `url` in the user's web browser and returns without waiting for it. Linux: the
// desktop portal's OpenURI where a portal runs, else xdg-open (run without a shell);
// Windows: ShellExecuteW. `parent_window` names the window a portal dialog belongs to
// ("x11:<id in hex>", or empty). Fails with "endereco nao permitido: <url>" when
// is_web_address() refuses it, and when no way to open it was found. Main thread.
[[nodiscard]] core::Result<> open_url(std::string_view url, const std::string& parent_window = {});

// Shows `folder` in the desktop's file manager, without waiting. Only an existing folder is
// opened (never a file, which the desktop might run): anything else fails with
// "nao e uma pasta: <path>". Linux: the portal's OpenURI.OpenFile with the folder's
// descriptor, else xdg-open; Windows: ShellExecuteW with the "explore" verb. Main thread.
[[nodiscard]] core::Result<> open_folder(const std::filesystem::path& folder, const std::string& parent_window = {});

} // namespace platform
