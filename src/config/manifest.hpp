#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// The part of an extension's manifest.json that the updater reads.
struct ExtensionManifest {
    std::string version; // as written, neither trimmed nor checked
    // The extension's "name" as written, when it is a text; it only tells one extension
    // from another, so a name that is missing or not a text never makes a manifest invalid.
    std::optional<std::string> name;
};

// Decodes manifest text; the failure is the JSON reader's description.
[[nodiscard]] core::Result<ExtensionManifest> decode_manifest(std::string_view text);

// Reads `folder`/manifest.json. Failures: "nao foi possivel ler {path}" over the system's
// description, or "manifest invalido em {path}" over the JSON reader's.
[[nodiscard]] core::Result<ExtensionManifest> read_manifest(const std::filesystem::path& folder);

} // namespace config
