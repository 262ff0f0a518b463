#pragma once

#include "core/error.hpp"
#include "i18n/language.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// One file that the updater installed, as it left it.
struct ManagedFile {
    std::string sha256; // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;

    friend bool operator==(const ManagedFile&, const ManagedFile&) = default;
};

// What the last successful update installed, keyed by "/"-separated relative path. The
// map orders keys by their UTF-8 bytes, which is also their order in the file.
struct ManagedInventory {
    std::optional<std::filesystem::path> target_dir;
    std::optional<std::string> version;
    std::map<std::string, ManagedFile> files;

    friend bool operator==(const ManagedInventory&, const ManagedInventory&) = default;
};

struct AppConfig {
    i18n::Language language = i18n::Language::En;
    std::optional<std::filesystem::path> extension_dir;
    std::optional<std::string> installed_version;
    ManagedInventory inventory;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// Where the configuration file and the backups live for this user.
struct AppPaths {
    std::filesystem::path config_file;
    std::filesystem::path backups_dir;
    // The packages kept for undoing an update, beside the backups; empty keeps none.
    std::filesystem::path packages_dir = {};
};

// Computes the per-user paths without creating anything. Fails with the "could not locate
// user directories" error kind when the user's base folders cannot be obtained.
[[nodiscard]] core::Result<AppPaths> locate_data_paths();

// The configuration text, byte for byte as it is written: two-space indentation, members
// in record order, files in key order, "{}" for an empty object, no final newline. Fails
// only for a path without a UTF-8 form.
[[nodiscard]] core::Result<std::string> encode_config(const AppConfig& config);

// Decodes a configuration text strictly (duplicate members, wrong types, unknown language
// codes and missing required members are faults). The failure describes the first fault.
[[nodiscard]] core::Result<AppConfig> decode_config(std::string_view text);

enum class ConfigFileState {
    Missing,    // no file: a first run
    Loaded,     // read and decoded
    Unreadable, // a file is there but cannot be read or decoded
};

struct LoadedConfig {
    AppConfig config; // the defaults unless the file was loaded
    ConfigFileState state = ConfigFileState::Missing;
};

// Reads `config_file`; never fails. Anything unusable gives the default configuration.
[[nodiscard]] LoadedConfig read_config_file(const std::filesystem::path& config_file);

// The configuration in `config_file`, or the defaults when it cannot be used.
[[nodiscard]] AppConfig load_config(const std::filesystem::path& config_file);

// Writes `config` to `config_file`, creating its folder when needed. The file is replaced
// through a temporary file and a rename, so a crash never leaves half a file. Failures:
// "nao foi possivel criar {folder}", "path contains invalid UTF-8 characters",
// "nao foi possivel salvar {file}", each over the system's description.
[[nodiscard]] core::Result<> save_config(const AppConfig& config,
                                         const std::filesystem::path& config_file);

// Renames an unusable `config_file` to "config.json.unreadable-<ms since epoch>" beside it,
// so that the defaults written at start-up do not destroy what the user had. Returns the
// new path.
[[nodiscard]] core::Result<std::filesystem::path>
keep_unreadable_config_aside(const std::filesystem::path& config_file);

} // namespace config
