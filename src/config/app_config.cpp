/*
 * Turns the configuration into JSON and back, and moves it between memory and disk. Reading goes
 * from read_config_file through decode_config to decode_inventory; saving goes from save_config
 * through config_value and encode_inventory to encode_files. File hashes pass through FileDigest,
 * which gives back the exact text it was made from, so a load followed by a save does not alter
 * them. Faults travel up as failed Results through TRY, but read_config_file turns them into
 * defaults plus a state. On Unreadable, keep_unreadable_config_aside must run before save_config,
 * which replaces the old content.
 */
#include "config/app_config.hpp"

#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "i18n/failure_contexts.hpp"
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
using core::json::Value;

// The UTF-8 form of an optional path, or a failure for a path without one.
Result<std::optional<std::string>> path_text(const std::optional<std::filesystem::path>& path)
{
    // An absent path is a success that holds nothing, so callers can write null for it; only a
    // path that is present but has no UTF-8 form fails.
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

} // namespace

namespace {

// Lower case only, to match hex_value: a digest held as bytes must be spelled back exactly as it
// was read.
constexpr char k_hex_digits[] = "0123456789abcdef";

// The value of a lower-case hexadecimal digit, or -1.
int hex_value(char c)
{
    // Upper-case digits give -1 on purpose. A digest written with them is then kept as text, since
    // spelling it back from bytes would change its case.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// Leaves the object in one of two states: other_text_ null and the bytes valid, or other_text_ set
// and the bytes zero. The other members tell the states apart by other_text_ alone.
FileDigest::FileDigest(std::string_view text)
{
    if (text.size() == 2 * bytes_.size()) {
        bool digits = true;
        for (std::size_t i = 0; i < bytes_.size() && digits; ++i) {
            // Two digits make one byte, the high half first: "a7" gives 10 * 16 + 7 = 167. The
            // first bad digit ends the loop through `digits`.
            const int high = hex_value(text[2 * i]);
            const int low = hex_value(text[2 * i + 1]);
            digits = high >= 0 && low >= 0;
            bytes_[i] = static_cast<std::uint8_t>(digits ? high * 16 + low : 0);
        }
        if (digits) return;
        // Digits before the bad one have already filled some bytes; they are cleared so that no
        // half-read digest stays beside the kept text.
        bytes_ = {};
    }
    other_text_ = std::make_unique<std::string>(text);
}

// Written out because a unique_ptr cannot be copied: the copy gets its own string, or none when
// the source is a plain digest.
FileDigest::FileDigest(const FileDigest& other)
    : bytes_(other.bytes_), other_text_(other.other_text_ ? std::make_unique<std::string>(*other.other_text_) : nullptr)
{
}

FileDigest& FileDigest::operator=(const FileDigest& other)
{
    // The copy is made first and then moved in by the noexcept move assignment, so a failed
    // allocation leaves this digest as it was.
    if (this != &other) *this = FileDigest(other);
    return *this;
}

std::string FileDigest::text() const
{
    if (other_text_) return *other_text_;
    std::string text(2 * bytes_.size(), '0');
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // The reverse of the constructor's step: byte 167 is 0xA7, which gives 'a' from the high
        // four bits and '7' from the low four.
        text[2 * i] = k_hex_digits[bytes_[i] >> 4];
        text[2 * i + 1] = k_hex_digits[bytes_[i] & 0xF];
    }
    return text;
}

bool operator==(const FileDigest& a, const FileDigest& b)
{
    // When either side holds other text, the bytes mean nothing, so both must hold text and the
    // texts must match. The same hash in upper and lower case therefore compares unequal.
    if (a.other_text_ || b.other_text_) return a.other_text_ && b.other_text_ && *a.other_text_ == *b.other_text_;
    return a.bytes_ == b.bytes_;
}

bool operator==(const FileDigest& digest, std::string_view text)
{
    if (digest.other_text_) return std::string_view(*digest.other_text_) == text;
    if (text.size() != 2 * digest.bytes_.size()) return false;
    // Compares digit by digit instead of calling text(), which would allocate a string for each
    // comparison. The length check above keeps both indexes inside `text`.
    for (std::size_t i = 0; i < digest.bytes_.size(); ++i)
        if (text[2 * i] != k_hex_digits[digest.bytes_[i] >> 4] || text[2 * i + 1] != k_hex_digits[digest.bytes_[i] & 0xF])
            return false;
    return true;
}

Result<AppPaths> locate_data_paths()
{
    const auto dirs = TRY(core::with_context(platform::locate_app_dirs(k_vendor, k_product),
                                             std::string(i18n::base_text(i18n::ErrorKind::UserDirectories))));
    return AppPaths{
        .config_file = dirs.config_dir / "config.json",
        .backups_dir = dirs.data_dir / "backups",
        .packages_dir = dirs.data_dir / "packages",
    };
}

Result<ManagedInventory> decode_inventory(const Members& inventory)
{
    ManagedInventory decoded;
    // The members are checked in this order, and the first fault is the one returned; nothing
    // decoded so far reaches the caller then.
    auto target_dir = TRY(inventory.optional_string("target_dir"));
    decoded.version = TRY(inventory.optional_string("version"));
    const Members files = TRY(inventory.required_object("files"));
    decoded.target_dir = to_path(target_dir);
    // Written in key order, so each file goes at the end.
    for (const auto& [name, value] : files.object().get_ref<const Value::object_t&>()) {
        if (!value.is_object()) return core::fail(files.wrong_type(name, value, "an object"));
        const Members entry = TRY(Members::of(files.document(), value));
        auto sha256 = TRY(entry.required_string("sha256"));
        const auto size = TRY(entry.required_u64("size"));
        // The end position is only a hint: with names in ascending order each insertion takes
        // constant time on average, while a name out of order, as after a hand edit, still lands
        // in its sorted place.
        decoded.files.insert_or_assign(decoded.files.end(), name, ManagedFile{std::move(sha256), size});
    }
    return decoded;
}

Value encode_files(const ManagedFiles& files)
{
    Value encoded = Value::object();
    // Straight into the members: the ordered object's own insertion looks for the name
    // first, which makes a 15,000-file list quadratic.
    auto& members = encoded.get_ref<Value::object_t&>();
    // Skipping the name lookup cannot create duplicate members, because the names come from a map
    // and are unique.
    members.reserve(files.size());
    for (const auto& [name, file] : files) {
        Value entry = Value::object();
        auto& fields = entry.get_ref<Value::object_t&>();
        // Grown one member at a time, the members would be copied (a const name has no
        // move) at each doubling.
        fields.reserve(2);
        // The text comes from the digest as it was read, so a value that is no digest is written
        // back unchanged.
        fields.emplace_back("sha256", file.sha256.text());
        fields.emplace_back("size", file.size);
        members.emplace_back(std::string(name), std::move(entry));
    }
    return encoded;
}

Result<Value> encode_inventory(const ManagedInventory& inventory)
{
    const auto target_dir = TRY(path_text(inventory.target_dir));
    Value encoded = Value::object();
    auto& fields = encoded.get_ref<Value::object_t&>();
    // An absent value is written as null rather than left out, so the object has the same three
    // members in the same order each time.
    fields.emplace_back("target_dir", target_dir ? Value(*target_dir) : Value(nullptr));
    fields.emplace_back("version", inventory.version ? Value(*inventory.version) : Value(nullptr));
    fields.emplace_back("files", encode_files(inventory.files));
    return encoded;
}

namespace {

constexpr std::string_view k_not_utf8 = "text contains invalid UTF-8 characters";

// Whether a repeat in the object at `pointer` is one the decoder would read ambiguously:
// in the top object, the inventory or a file's entry. A path listed twice in "files" keeps
// its last entry, and nobody reads the members we do not know.
bool repeat_matters(std::string_view pointer)
{
    // The trailing slash matters: "/inventory/files" itself does not match, so a path listed twice
    // is let through. "/inventory/files/a.js" leaves "a.js" and matches, while
    // "/inventory/files/a.js/x" leaves a further slash and lies too deep.
    constexpr std::string_view files = "/inventory/files/";
    if (pointer.empty() || pointer == "/inventory") return true;
    return pointer.starts_with(files) && pointer.substr(files.size()).find('/') == std::string_view::npos;
}

// The configuration as the value whose dump(2) is its text.
Result<Value> config_value(const AppConfig& config)
{
    // Checked before the document is built; together with the inventory's own folder, this is
    // where a path without a UTF-8 form stops a save.
    const auto extension_dir = TRY(path_text(config.extension_dir));
    Value document = Value::object();
    auto& fields = document.get_ref<Value::object_t&>();
    fields.emplace_back("language", std::string(i18n::code(config.language)));
    fields.emplace_back("extension_dir", extension_dir ? Value(*extension_dir) : Value(nullptr));
    fields.emplace_back("installed_version",
                        config.installed_version ? Value(*config.installed_version) : Value(nullptr));
    fields.emplace_back("inventory", TRY(encode_inventory(config.inventory)));
    return document;
}

} // namespace

Result<std::string> encode_config(const AppConfig& config)
{
    const Value document = TRY(config_value(config));
    try {
        // The strict handler makes dump throw on text that is not UTF-8 instead of replacing or
        // dropping bytes; the catch turns that into an ordinary failure. Other characters beyond
        // ASCII are written as they are, not escaped.
        return document.dump(2, ' ', false, Value::error_handler_t::strict);
    } catch (const Value::type_error&) {
        return core::fail(std::string(k_not_utf8));
    }
}

Result<AppConfig> decode_config(std::string_view text)
{
    // Notepad writes a byte-order mark into a file it saves as UTF-8.
    const auto document = TRY(core::json::parse(
        text, {.byte_order_mark = true, .repeats = core::json::Repeats::KeepLast}));
    // The parser accepts repeats and keeps the last, so the ones that would make the result
    // ambiguous have to be refused here, before any member is read.
    for (const auto& repeat : document.repeats())
        if (repeat_matters(repeat.object))
            return core::fail("duplicate member \"" + repeat.member + "\"" + core::json::where(repeat.position));
    const Members top = TRY(Members::of(document, document.root()));

    AppConfig config;
    // A text without "language" keeps the default from AppConfig. One that is there must be a
    // string with a known code, or the whole text is refused.
    if (const Value* language_value = top.find("language")) {
        const auto code = TRY(top.required_string("language"));
        const auto language = i18n::language_from_code(code);
        if (!language)
            return core::fail("unknown language \"" + code + "\"" +
                              core::json::where(document.position_of(*language_value)));
        config.language = *language;
    }
    const auto extension_dir = TRY(top.optional_string("extension_dir"));
    config.installed_version = TRY(top.optional_string("installed_version"));
    const Members inventory = TRY(top.required_object("inventory"));
    config.inventory = TRY(decode_inventory(inventory));
    config.extension_dir = to_path(extension_dir);
    return config;
}

LoadedConfig read_config_file(const std::filesystem::path& config_file)
{
    auto text = platform::read_file(config_file);
    if (!text) {
        std::error_code ignored;
        // symlink_status does not follow links, so a link to a missing target counts as present.
        // An error other than "not found" gives another type too, so the state becomes Unreadable
        // and the file is not mistaken for a first run.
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
    // Drops the state, so a caller cannot tell a first run from a damaged file; use
    // read_config_file where that matters.
    return read_config_file(config_file).config;
}

Result<> save_config(const AppConfig& config, const std::filesystem::path& config_file)
{
    const std::filesystem::path folder = config_file.parent_path();
    // A bare file name has an empty parent path, which create_directories would report as an
    // error. A folder that already exists is no error.
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return core::fail(
                core::Error(error.message())
                    .with_context(i18n::context(i18n::Context::could_not_create, core::display(folder))));
    }
    // A fault of the record itself fails before the file is touched: it keeps its content.
    // The text goes to the file as it is dumped rather than beside the value: 2.1 MiB of
    // text for a 15,000-file inventory. A file name that is not UTF-8 fails only in the
    // writing, which leaves the old content too.
    const Value document = TRY(config_value(config));
    auto written = platform::replace_file_contents_with(
        config_file, [&](const platform::ContentSink& sink) { return core::json::write(document, 2, sink); });
    return core::with_context(std::move(written), i18n::context(i18n::Context::could_not_save, core::display(config_file)));
}

Result<std::filesystem::path> keep_unreadable_config_aside(const std::filesystem::path& config_file)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::filesystem::path aside = config_file;
    // += extends the file name itself, where / would add a path component. The milliseconds keep
    // files set aside at different times apart.
    aside += ".unreadable-" +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    std::error_code error;
    // The new name is in the same folder, so this is a plain rename: the content is neither read
    // nor copied, and it works on text that cannot be decoded.
    std::filesystem::rename(config_file, aside, error);
    if (error)
        return core::fail(core::Error(error.message())
                              .with_context(i18n::context(i18n::Context::could_not_move,
                                                          core::display(config_file), core::display(aside))));
    return aside;
}

} // namespace config
