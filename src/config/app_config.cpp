#include "config/app_config.hpp"

#include "core/json_reader.hpp"
#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "i18n/text_tables.hpp"
#include "platform/app_dirs.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace config {

namespace {

constexpr std::string_view k_vendor = "Quorvel";
constexpr std::string_view k_product = "VeltranoExtensionUpdater";

using core::Result;
using core::json::Members;

// The configuration text is written directly rather than through a DOM: with thousands of
// inventory entries the DOM cost more time and memory than the text itself. The format is
// the usual one: two-space indentation, ": " and ",\n" between members, "{}" for an empty
// object, strings with '"', '\\' and the control characters escaped (the common ones by
// letter, the others as \u00xx) and everything else, UTF-8 included, as it is.
class ConfigWriter {
public:
    // Gathers the whole text for take().
    ConfigWriter() = default;
    // Hands the text on to `sink` in pieces of about k_piece bytes as pass_on() is called.
    explicit ConfigWriter(const platform::ContentSink& sink) : sink_(&sink) { out_.reserve(k_piece + 1024); }

    // False once a text was not valid UTF-8.
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::string take() { return std::move(out_); }
    [[nodiscard]] bool streams() const { return sink_ != nullptr; }

    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    // With a sink, hands on what is gathered: only a full piece unless `all`.
    core::Result<> pass_on(bool all)
    {
        if (sink_ == nullptr || (!all && out_.size() < k_piece)) return {};
        auto passed = (*sink_)(out_);
        out_.clear();
        return passed;
    }
    void open()
    {
        out_ += '{';
        ++depth_;
        first_ = true;
    }
    void close()
    {
        --depth_;
        if (!first_) {
            out_ += '\n';
            out_.append(2 * depth_, ' ');
        }
        out_ += '}';
        first_ = false; // the object was a member of the one around it
    }
    // The member's name; its value follows.
    void name(std::string_view name)
    {
        out_ += first_ ? "\n" : ",\n";
        out_.append(2 * depth_, ' ');
        string(name);
        out_ += ": ";
        first_ = false;
    }
    void string(std::string_view text)
    {
        if (!core::is_valid_utf8(text)) ok_ = false;
        out_ += '"';
        std::size_t plain = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(text.substr(plain, i - plain));
            plain = i + 1;
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default: {
                constexpr char hex[] = "0123456789abcdef";
                out_ += "\\u00";
                out_ += hex[c >> 4];
                out_ += hex[c & 0xF];
            }
            }
        }
        out_.append(text.substr(plain));
        out_ += '"';
    }
    void optional_string(const std::optional<std::string>& text)
    {
        if (text)
            string(*text);
        else
            out_ += "null";
    }
    void number(std::uint64_t value) { out_ += std::to_string(value); }

private:
    static constexpr std::size_t k_piece = 64 * 1024;

    const platform::ContentSink* sink_ = nullptr;
    std::string out_;
    std::size_t depth_ = 0;
    bool first_ = true; // nothing written yet in the innermost open object
    bool ok_ = true;
};

// The UTF-8 form of an optional path, or a failure for a path without one.
Result<std::optional<std::string>> path_text(const std::optional<std::filesystem::path>& path)
{
    if (!path) return std::optional<std::string>();
    auto text = core::utf8_of(*path);
    if (!text) return core::fail("path contains invalid UTF-8 characters");
    return text;
}

std::optional<std::filesystem::path> to_path(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    return core::path_from_utf8(*text);
}

Result<ManagedInventory> decode_inventory(const Members& inventory)
{
    ManagedInventory decoded;
    auto target_dir = inventory.optional_string("target_dir");
    if (!target_dir) return core::fail(std::move(target_dir.error()));
    auto version = inventory.optional_string("version");
    if (!version) return core::fail(std::move(version.error()));
    // The same path twice in "files" keeps the last entry, as an object keeps one value
    // per name.
    auto files = inventory.required_object("files", core::json::Repeats::Allow);
    if (!files) return core::fail(std::move(files.error()));

    decoded.target_dir = to_path(*target_dir);
    decoded.version = std::move(*version);
    // Written in key order, so the list needs no sorting.
    ManagedFiles::Builder decoded_files;
    std::size_t name_bytes = 0;
    for (const core::json::Member file : files->object().members()) name_bytes += file.name().size();
    decoded_files.reserve(files->object().size(), name_bytes);
    for (const core::json::Member file : files->object().members()) {
        auto entry = files->required_object(file);
        if (!entry) return core::fail(std::move(entry.error()));
        auto sha256 = entry->required_string("sha256");
        if (!sha256) return core::fail(std::move(sha256.error()));
        auto size = entry->required_u64("size");
        if (!size) return core::fail(std::move(size.error()));
        decoded_files.add(file.name(), ManagedFile{std::move(*sha256), *size});
    }
    decoded.files = std::move(decoded_files).finish();
    return decoded;
}

} // namespace

namespace {

constexpr char k_hex_digits[] = "0123456789abcdef";

// The value of a lower-case hexadecimal digit, or -1.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

FileDigest::FileDigest(std::string_view text)
{
    if (text.size() == 2 * bytes_.size()) {
        bool digits = true;
        for (std::size_t i = 0; i < bytes_.size() && digits; ++i) {
            const int high = hex_value(text[2 * i]);
            const int low = hex_value(text[2 * i + 1]);
            digits = high >= 0 && low >= 0;
            bytes_[i] = static_cast<std::uint8_t>(digits ? high * 16 + low : 0);
        }
        if (digits) return;
        bytes_ = {};
    }
    other_text_ = std::make_unique<std::string>(text);
}

FileDigest::FileDigest(const FileDigest& other)
    : bytes_(other.bytes_), other_text_(other.other_text_ ? std::make_unique<std::string>(*other.other_text_) : nullptr)
{
}

FileDigest& FileDigest::operator=(const FileDigest& other)
{
    if (this != &other) *this = FileDigest(other);
    return *this;
}

std::string FileDigest::text() const
{
    if (other_text_) return *other_text_;
    std::string text(2 * bytes_.size(), '0');
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        text[2 * i] = k_hex_digits[bytes_[i] >> 4];
        text[2 * i + 1] = k_hex_digits[bytes_[i] & 0xF];
    }
    return text;
}

bool operator==(const FileDigest& a, const FileDigest& b)
{
    if (a.other_text_ || b.other_text_) return a.other_text_ && b.other_text_ && *a.other_text_ == *b.other_text_;
    return a.bytes_ == b.bytes_;
}

bool operator==(const FileDigest& digest, std::string_view text)
{
    if (digest.other_text_) return std::string_view(*digest.other_text_) == text;
    if (text.size() != 2 * digest.bytes_.size()) return false;
    for (std::size_t i = 0; i < digest.bytes_.size(); ++i)
        if (text[2 * i] != k_hex_digits[digest.bytes_[i] >> 4] || text[2 * i + 1] != k_hex_digits[digest.bytes_[i] & 0xF])
            return false;
    return true;
}

namespace {

// The offset or length of a name within a list's text.
std::uint32_t name_offset(std::size_t value)
{
    if (value > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("file list names too long");
    return static_cast<std::uint32_t>(value);
}

} // namespace

void ManagedFiles::Builder::reserve(std::size_t files, std::size_t name_bytes)
{
    list_->entries.reserve(files);
    list_->names.reserve(name_bytes);
}

std::size_t ManagedFiles::Builder::add(std::string_view name, ManagedFile file)
{
    List& list = *list_;
    if (ordered_ && !list.entries.empty() && !(list.name(list.entries.back()) < name)) ordered_ = false;
    const std::uint32_t at = name_offset(list.names.size());
    list.names.append(name);
    // Every entry starts further into the text than the one added before it, which is how
    // finish() tells the later of two equal names: an empty one takes a byte.
    if (name.empty()) list.names.push_back('\0');
    name_offset(list.names.size());
    list.entries.push_back({at, static_cast<std::uint32_t>(name.size()), std::move(file)});
    return list.entries.size() - 1;
}

ManagedFiles ManagedFiles::Builder::finish() &&
{
    List& list = *list_;
    if (list.entries.empty()) return {};
    if (!ordered_) {
        // Of equal names the one added last comes last and is the one kept. Sorted in place:
        // a stable sort would take a second array as large as the list.
        std::sort(list.entries.begin(), list.entries.end(), [&](const Stored& a, const Stored& b) {
            const std::string_view x = list.name(a);
            const std::string_view y = list.name(b);
            return x != y ? x < y : a.name_at < b.name_at;
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            if (i + 1 < list.entries.size() && list.name(list.entries[i]) == list.name(list.entries[i + 1])) continue;
            if (kept != i) list.entries[kept] = std::move(list.entries[i]);
            ++kept;
        }
        list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(kept), list.entries.end());
    }
    // Room reserved by a guess and not used goes back.
    if (list.entries.capacity() > list.entries.size() + list.entries.size() / 8) list.entries.shrink_to_fit();
    if (list.names.capacity() > list.names.size() + list.names.size() / 8) list.names.shrink_to_fit();
    return ManagedFiles(std::move(list_));
}

ManagedFiles::ManagedFiles(std::initializer_list<std::pair<std::string_view, ManagedFile>> files)
{
    Builder builder;
    for (const auto& [name, file] : files) builder.add(name, file);
    *this = std::move(builder).finish();
}

ManagedFiles::const_iterator ManagedFiles::find(std::string_view name) const
{
    if (!list_) return end();
    const List& list = *list_;
    const auto found = std::lower_bound(list.entries.begin(), list.entries.end(), name,
                                        [&](const Stored& stored, std::string_view key) { return list.name(stored) < key; });
    if (found == list.entries.end() || list.name(*found) != name) return end();
    return {list_.get(), static_cast<std::size_t>(found - list.entries.begin())};
}

const ManagedFile& ManagedFiles::at(std::string_view name) const
{
    const auto found = find(name);
    if (found == end()) throw std::out_of_range("no such file in the list");
    return file(found.index());
}

ManagedFiles::List& ManagedFiles::own()
{
    if (!list_)
        list_ = std::make_shared<List>();
    else if (list_.use_count() > 1)
        list_ = std::make_shared<List>(*list_);
    else
        // The last other copy may have gone on another thread: its reads come first.
        std::atomic_thread_fence(std::memory_order_acquire);
    return *list_;
}

ManagedFile& ManagedFiles::operator[](std::string_view name)
{
    List& list = own();
    const auto found = std::lower_bound(list.entries.begin(), list.entries.end(), name,
                                        [&](const Stored& stored, std::string_view key) { return list.name(stored) < key; });
    if (found != list.entries.end() && list.name(*found) == name) return found->file;
    const std::uint32_t at = name_offset(list.names.size());
    list.names.append(name);
    name_offset(list.names.size());
    return list.entries.insert(found, Stored{at, static_cast<std::uint32_t>(name.size()), {}})->file;
}

bool operator==(const ManagedFiles& a, const ManagedFiles& b)
{
    if (a.list_ == b.list_) return true;
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        const ManagedFiles::Item one = *x;
        const ManagedFiles::Item other = *y;
        if (one.first != other.first || !(one.second == other.second)) return false;
    }
    return true;
}

Result<AppPaths> locate_data_paths()
{
    auto dirs = platform::locate_app_dirs(k_vendor, k_product);
    if (!dirs)
        return core::fail(std::move(dirs.error())
                              .with_context(std::string(
                                  i18n::base_text(i18n::ErrorKind::UserDirectories))));
    return AppPaths{
        .config_file = dirs->config_dir / "config.json",
        .backups_dir = dirs->data_dir / "backups",
        .packages_dir = dirs->data_dir / "packages",
    };
}

namespace {

// The configuration text into `out`. Fails only for a path without a UTF-8 form; a text
// that is not UTF-8 leaves `out` not ok().
Result<> write_config(const AppConfig& config, ConfigWriter& out)
{
    auto extension_dir = path_text(config.extension_dir);
    if (!extension_dir) return core::fail(std::move(extension_dir.error()));
    auto target_dir = path_text(config.inventory.target_dir);
    if (!target_dir) return core::fail(std::move(target_dir.error()));

    if (!out.streams()) {
        // About what an entry takes: its name, its digest, its size and the punctuation.
        std::size_t expected = 512;
        for (const auto& [name, file] : config.inventory.files) expected += name.size() + 64 + 80;
        out.reserve(expected);
    }

    out.open();
    out.name("language");
    out.string(i18n::code(config.language));
    out.name("extension_dir");
    out.optional_string(*extension_dir);
    out.name("installed_version");
    out.optional_string(config.installed_version);
    out.name("inventory");
    out.open();
    out.name("target_dir");
    out.optional_string(*target_dir);
    out.name("version");
    out.optional_string(config.inventory.version);
    out.name("files");
    out.open();
    for (const auto& [name, file] : config.inventory.files) {
        out.name(name);
        out.open();
        out.name("sha256");
        out.string(file.sha256.text());
        out.name("size");
        out.number(file.size);
        out.close();
        if (auto passed = out.pass_on(false); !passed) return passed;
    }
    out.close();
    out.close();
    out.close();
    return out.pass_on(true);
}

constexpr std::string_view k_not_utf8 = "text contains invalid UTF-8 characters";

} // namespace

Result<std::string> encode_config(const AppConfig& config)
{
    ConfigWriter out;
    if (auto written = write_config(config, out); !written) return core::fail(std::move(written.error()));
    if (!out.ok()) return core::fail(std::string(k_not_utf8));
    return out.take();
}

Result<AppConfig> decode_config(std::string_view text)
{
    if (!core::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
    auto document = core::json::parse(text);
    if (!document) return core::fail(std::move(document.error()));
    auto top = Members::of(document->root());
    if (!top) return core::fail(std::move(top.error()));

    AppConfig config;
    if (const auto language_value = top->find("language")) {
        auto code = top->required_string("language");
        if (!code) return core::fail(std::move(code.error()));
        const auto language = i18n::language_from_code(*code);
        if (!language)
            return core::fail("unknown language \"" + *code + "\"" + core::json::where(language_value->position()));
        config.language = *language;
    }
    auto extension_dir = top->optional_string("extension_dir");
    if (!extension_dir) return core::fail(std::move(extension_dir.error()));
    auto installed_version = top->optional_string("installed_version");
    if (!installed_version) return core::fail(std::move(installed_version.error()));
    auto inventory_members = top->required_object("inventory");
    if (!inventory_members) return core::fail(std::move(inventory_members.error()));
    auto inventory = decode_inventory(*inventory_members);
    if (!inventory) return core::fail(std::move(inventory.error()));

    config.extension_dir = to_path(*extension_dir);
    config.installed_version = std::move(*installed_version);
    config.inventory = std::move(*inventory);
    return config;
}

LoadedConfig read_config_file(const std::filesystem::path& config_file)
{
    auto text = platform::read_file(config_file);
    if (!text) {
        std::error_code ignored;
        const bool present = std::filesystem::symlink_status(config_file, ignored).type() !=
                             std::filesystem::file_type::not_found;
        return {AppConfig{}, present ? ConfigFileState::Unreadable : ConfigFileState::Missing};
    }
    auto decoded = decode_config(*text);
    if (!decoded) return {AppConfig{}, ConfigFileState::Unreadable};
    return {std::move(*decoded), ConfigFileState::Loaded};
}

AppConfig load_config(const std::filesystem::path& config_file)
{
    return read_config_file(config_file).config;
}

Result<> save_config(const AppConfig& config, const std::filesystem::path& config_file)
{
    const std::filesystem::path folder = config_file.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return core::fail(
                core::Error(error.message()).with_context("nao foi possivel criar " + core::display(folder)));
    }
    // Written to the file as it is made: with a large inventory the text runs to
    // megabytes. A fault of the record itself fails as encode_config() would, and the
    // file keeps its old content.
    for (const auto* path : {&config.extension_dir, &config.inventory.target_dir})
        if (auto text = path_text(*path); !text) return core::fail(std::move(text.error()));
    bool utf8 = true;
    auto saved = platform::replace_file_contents_with(config_file, [&](const platform::ContentSink& sink) -> Result<> {
        ConfigWriter out(sink);
        auto written = write_config(config, out);
        utf8 = out.ok();
        if (!utf8) return core::fail(std::string(k_not_utf8));
        return written;
    });
    if (!utf8) return core::fail(std::string(k_not_utf8));
    return core::with_context(std::move(saved), "nao foi possivel salvar " + core::display(config_file));
}

Result<std::filesystem::path> keep_unreadable_config_aside(const std::filesystem::path& config_file)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::filesystem::path aside = config_file;
    aside += ".unreadable-" +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    std::error_code error;
    std::filesystem::rename(config_file, aside, error);
    if (error)
        return core::fail(core::Error(error.message())
                              .with_context("nao foi possivel mover " + core::display(config_file) +
                                            " para " + core::display(aside)));
    return aside;
}

} // namespace config
