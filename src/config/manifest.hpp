#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What an extension's manifest asks the browser for: the API and host permissions
// ("permissions" and "host_permissions" together, since hosts moved from the one to the
// other between manifest versions) and the pages its content scripts run on.
struct ManifestGrants {
    std::vector<std::string> permissions;
    std::vector<std::string> content_matches;
};

// Reads the grants from manifest text. Only strings are taken; members of another shape
// are passed over, since the browser itself judges the manifest. Fails only when the text
// is not JSON.
[[nodiscard]] core::Result<ManifestGrants> decode_manifest_grants(std::string_view text);

// Reads the grants from `folder`/manifest.json, or nothing when it cannot be read.
[[nodiscard]] std::optional<ManifestGrants> read_manifest_grants(const std::filesystem::path& folder);

// What `updated` asks for that `previous` did not: new permissions first, then new
// content-script pages that are not already listed, each once, in the order of `updated`.
[[nodiscard]] std::vector<std::string> new_grants(const ManifestGrants& previous, const ManifestGrants& updated);

} // namespace config
