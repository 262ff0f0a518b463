#include "config/app_config.hpp"

#include "core/json_reader.hpp"
#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "i18n/text_tables.hpp"
#include "platform/app_dirs.hpp"
#include "platform/files.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <system_error>

namespace config {

namespace {

constexpr std::string_view k_vendor = "Quorvel";
constexpr std::string_view k_product = "VeltranoExtensionUpdater";

using core::Result;
using core::json::Members;

// JSON text of an optional path: its exact UTF-8 form, or null.
Result<nlohmann::ordered_json> path_value(const std::optional<std::filesystem::path>& path)
{
    if (!path) return nlohmann::ordered_json(nullptr);
    auto text = core::utf8_of(*path);
    if (!text) return core::fail("path contains invalid UTF-8 characters");
    return nlohmann::ordered_json(std::move(*text));
}

nlohmann::ordered_json text_value(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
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
    for (const auto& [name, value] : files->value().items()) {
        auto entry = files->required_object(name);
        if (!entry) return core::fail(std::move(entry.error()));
        auto sha256 = entry->required_string("sha256");
        if (!sha256) return core::fail(std::move(sha256.error()));
        auto size = entry->required_u64("size");
        if (!size) return core::fail(std::move(size.error()));
        decoded.files.insert_or_assign(name, ManagedFile{std::move(*sha256), *size});
    }
    return decoded;
}

} // namespace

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

Result<std::string> encode_config(const AppConfig& config)
{
    auto extension_dir = path_value(config.extension_dir);
    if (!extension_dir) return core::fail(std::move(extension_dir.error()));
    auto target_dir = path_value(config.inventory.target_dir);
    if (!target_dir) return core::fail(std::move(target_dir.error()));

    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& [name, file] : config.inventory.files)
        files[name] = nlohmann::ordered_json{{"sha256", file.sha256}, {"size", file.size}};

    nlohmann::ordered_json inventory = nlohmann::ordered_json::object();
    inventory["target_dir"] = std::move(*target_dir);
    inventory["version"] = text_value(config.inventory.version);
    inventory["files"] = std::move(files);

    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["language"] = std::string(i18n::code(config.language));
    document["extension_dir"] = std::move(*extension_dir);
    document["installed_version"] = text_value(config.installed_version);
    document["inventory"] = std::move(inventory);

    try {
        // dump() escapes exactly '"', '\\' and the control characters, in lower-case hex.
        return document.dump(2, ' ', /*ensure_ascii=*/false,
                             nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::type_error&) {
        return core::fail("text contains invalid UTF-8 characters");
    }
}

Result<AppConfig> decode_config(std::string_view text)
{
    if (!core::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
    auto document = core::json::parse(text);
    if (!document) return core::fail(std::move(document.error()));
    auto top = Members::of(*document, core::json::Pointer());
    if (!top) return core::fail(std::move(top.error()));

    AppConfig config;
    if (top->value().contains("language")) {
        auto code = top->required_string("language");
        if (!code) return core::fail(std::move(code.error()));
        const auto language = i18n::language_from_code(*code);
        if (!language)
            return core::fail("unknown language \"" + *code + "\"" +
                              core::json::where(document->position_of(core::json::Pointer("/language"))));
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
    auto text = encode_config(config);
    if (!text) return core::fail(std::move(text.error()));
    return core::with_context(platform::replace_file_contents(config_file, *text),
                              "nao foi possivel salvar " + core::display(config_file));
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
