#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "i18n/language.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {

// A file's SHA-256 as an inventory holds it: the 32 bytes themselves when its text is the
// usual 64 lower-case hexadecimal digits, so that a large inventory does not keep a string
// for each file. Any other text (the configuration file does not check it) is kept as it
// was written, so that it is saved back unchanged; it equals no digest of a file.
class FileDigest {
public:
    using Bytes = std::array<std::uint8_t, 32>;

    FileDigest() : FileDigest(std::string_view()) {}
    // The digest that `text` spells.
    FileDigest(std::string_view text);      // NOLINT(google-explicit-constructor): a digest is its text
    FileDigest(const std::string& text) : FileDigest(std::string_view(text)) {} // NOLINT(google-explicit-constructor)
    FileDigest(const char* text) : FileDigest(std::string_view(text)) {}        // NOLINT(google-explicit-constructor)
    explicit FileDigest(const Bytes& bytes) : bytes_(bytes) {}

    FileDigest(const FileDigest& other);
    FileDigest(FileDigest&&) noexcept = default;
    FileDigest& operator=(const FileDigest& other);
    FileDigest& operator=(FileDigest&&) noexcept = default;
    ~FileDigest() = default;

    // The text it was made from.
    [[nodiscard]] std::string text() const;
    // False for a text that is not 64 lower-case hexadecimal digits.
    [[nodiscard]] bool is_digest() const { return !other_text_; }

    friend bool operator==(const FileDigest& a, const FileDigest& b);
    // Whether `text` is this digest's text.
    friend bool operator==(const FileDigest& digest, std::string_view text);
    friend bool operator==(const FileDigest& digest, const std::string& text)
    {
        return digest == std::string_view(text);
    }
    friend bool operator==(const FileDigest& digest, const char* text) { return digest == std::string_view(text); }

private:
    Bytes bytes_{};
    std::unique_ptr<std::string> other_text_; // set for a text that is not a digest
};

// One file that the updater installed, as it left it.
struct ManagedFile {
    FileDigest sha256;
    std::uint64_t size = 0;

    friend bool operator==(const ManagedFile&, const ManagedFile&) = default;
};

// The files of an inventory, keyed by "/"-separated relative path and ordered by the keys'
// UTF-8 bytes, which is also their order in the file.
using ManagedFiles = std::map<std::string, ManagedFile, std::less<>>;

// What the last successful update installed.
struct ManagedInventory {
    std::optional<std::filesystem::path> target_dir;
    std::optional<std::string> version;
    ManagedFiles files;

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

// The inventory object as the configuration and the journal hold it: "target_dir",
// "version" and "files" (each file's "sha256" and "size"), in that order.
[[nodiscard]] core::Result<ManagedInventory> decode_inventory(const core::json::Members& inventory);
// Fails only for a path without a UTF-8 form.
[[nodiscard]] core::Result<core::json::Value> encode_inventory(const ManagedInventory& inventory);
// The inventory's "files" object alone, for the journal, which holds the files of an
// inventory it does not have as one.
[[nodiscard]] core::json::Value encode_files(const ManagedFiles& files);

// Decodes a configuration text strictly (duplicate members, wrong types, unknown language
// codes and missing required members are faults; a path twice in "files" keeps its last
// entry). One leading byte-order mark is allowed, as editors write one. The failure
// describes the first fault.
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
// "nao foi possivel salvar {file}", each over the system's description (or, for a file
// name in the inventory that is not UTF-8, over "text contains invalid UTF-8 characters").
[[nodiscard]] core::Result<> save_config(const AppConfig& config,
                                         const std::filesystem::path& config_file);

// Renames an unusable `config_file` to "config.json.unreadable-<ms since epoch>" beside it,
// so that the defaults written at start-up do not destroy what the user had. Returns the
// new path.
[[nodiscard]] core::Result<std::filesystem::path>
keep_unreadable_config_aside(const std::filesystem::path& config_file);

} // namespace config
