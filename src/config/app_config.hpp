#pragma once

#include "core/error.hpp"
#include "core/strict_json.hpp"
#include "i18n/language.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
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
// UTF-8 bytes, which is also their order in the file. Held flat: the names side by side in
// one text and the entries in one sorted array, found by binary search, since an update
// holds two such lists (the installed one and the package's) and a node per file cost
// about three times as much. Copies share one list until one of them changes: the update
// job works on the configuration's inventory while the configuration keeps it. The list is
// never changed while shared, so copies may be read on other threads.
class ManagedFiles {
public:
    // One file as iteration shows it; `first` and `second` stay valid while the list lives
    // unchanged.
    struct Item {
        std::string_view first;
        const ManagedFile& second;
    };

private:
    struct Stored {
        std::uint32_t name_at = 0;
        std::uint32_t name_size = 0;
        ManagedFile file;
    };
    struct List {
        std::string names;
        std::vector<Stored> entries; // ordered by name, each name once
        [[nodiscard]] std::string_view name(const Stored& stored) const
        {
            return std::string_view(names).substr(stored.name_at, stored.name_size);
        }
    };

public:
    using size_type = std::size_t;
    using value_type = Item;

    class const_iterator {
    public:
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        Item operator*() const { return {list_->name(list_->entries[index_]), list_->entries[index_].file}; }
        struct Arrow {
            Item item;
            const Item* operator->() const { return &item; }
        };
        Arrow operator->() const { return {**this}; }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        // The entry's place in the list, from 0.
        [[nodiscard]] std::size_t index() const { return index_; }

    private:
        friend class ManagedFiles;
        const_iterator(const List* list, std::size_t index) : list_(list), index_(index) {}
        const List* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    // Gathers a list's files in any order; a name given twice keeps its last file.
    class Builder {
    public:
        Builder() : list_(std::make_shared<List>()) {}
        // Room for `files` entries with `name_bytes` of names in all.
        void reserve(std::size_t files, std::size_t name_bytes);
        // Returns the file's place in the order of additions.
        std::size_t add(std::string_view name, ManagedFile file);
        // The file added at `index`, to be filled in before finish(). Different files may
        // be filled in on different threads.
        [[nodiscard]] ManagedFile& file(std::size_t index) { return list_->entries[index].file; }
        [[nodiscard]] ManagedFiles finish() &&;

    private:
        std::shared_ptr<List> list_;
        bool ordered_ = true; // every name so far after the one before it
    };

    ManagedFiles() = default;
    ManagedFiles(std::initializer_list<std::pair<std::string_view, ManagedFile>> files);

    [[nodiscard]] const_iterator begin() const { return {list_.get(), 0}; }
    [[nodiscard]] const_iterator end() const { return {list_.get(), size()}; }
    [[nodiscard]] size_type size() const { return list_ ? list_->entries.size() : 0; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    // end() when there is no such file.
    [[nodiscard]] const_iterator find(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const { return find(name) != end(); }
    [[nodiscard]] size_type count(std::string_view name) const { return contains(name) ? 1 : 0; }
    // Throws std::out_of_range when there is no such file.
    [[nodiscard]] const ManagedFile& at(std::string_view name) const;
    // The name and file of entry `index` (below size()).
    [[nodiscard]] std::string_view name(std::size_t index) const { return list_->name(list_->entries[index]); }
    [[nodiscard]] const ManagedFile& file(std::size_t index) const { return list_->entries[index].file; }

    // The file of that name, added in its place when missing. The list is made this
    // object's own first if it was shared; the reference holds until the next change or
    // copy. Each addition moves the entries after it: for a few files, not for building.
    ManagedFile& operator[](std::string_view name);

    friend bool operator==(const ManagedFiles& a, const ManagedFiles& b);

private:
    explicit ManagedFiles(std::shared_ptr<List> list) : list_(std::move(list)) {}
    // The list to change, this object's own.
    List& own();

    std::shared_ptr<List> list_; // null while nothing was ever added
};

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
[[nodiscard]] core::Result<ManagedInventory> decode_inventory(const core::strict_json::Members& inventory);
// Fails only for a path without a UTF-8 form.
[[nodiscard]] core::Result<core::strict_json::Value> encode_inventory(const ManagedInventory& inventory);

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
// "nao foi possivel salvar {file}", each over the system's description.
[[nodiscard]] core::Result<> save_config(const AppConfig& config,
                                         const std::filesystem::path& config_file);

// Renames an unusable `config_file` to "config.json.unreadable-<ms since epoch>" beside it,
// so that the defaults written at start-up do not destroy what the user had. Returns the
// new path.
[[nodiscard]] core::Result<std::filesystem::path>
keep_unreadable_config_aside(const std::filesystem::path& config_file);

} // namespace config
