#include "config/manifest.hpp"

#include "core/json_reader.hpp"
#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "platform/files.hpp"

#include <algorithm>

namespace config {

core::Result<ExtensionManifest> decode_manifest(std::string_view text)
{
    auto document = core::json::parse(text);
    if (!document) return core::fail(std::move(document.error()));
    // Only "version" is read, so only a repeated "version" makes the manifest ambiguous.
    auto top = core::json::Members::of(document->root(), core::json::Repeats::Allow);
    if (!top) return core::fail(std::move(top.error()));
    const auto repeats = document->duplicates_in(document->root());
    for (const auto& repeat : repeats)
        if (repeat.member == "version")
            return core::fail("duplicate member \"version\"" + core::json::where(repeat.position));
    auto version = top->required_string("version");
    if (!version) return core::fail(std::move(version.error()));
    ExtensionManifest manifest{.version = std::move(*version), .name = std::nullopt};
    bool repeated_name = false;
    for (const auto& repeat : repeats)
        repeated_name = repeated_name || repeat.member == "name";
    if (auto name = top->optional_string("name"); name && !repeated_name) manifest.name = std::move(*name);
    return manifest;
}

core::Result<ExtensionManifest> read_manifest(const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / "manifest.json";
    auto text = platform::read_file(path);
    if (!text || !core::is_valid_utf8(*text)) {
        core::Error cause = text ? core::Error("stream did not contain valid UTF-8") : text.error();
        return core::fail(std::move(cause).with_context("nao foi possivel ler " + core::display(path)));
    }
    return core::with_context(decode_manifest(*text), "manifest invalido em " + core::display(path));
}

namespace {

void append_strings(core::json::Value object, std::string_view member, std::vector<std::string>& out)
{
    const auto found = object.find(member);
    if (!found) return;
    for (const core::json::Value item : found->elements())
        if (auto text = item.string()) out.push_back(std::move(*text));
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

core::Result<ManifestGrants> decode_manifest_grants(std::string_view text)
{
    auto document = core::json::parse(text);
    if (!document) return core::fail(std::move(document.error()));
    const core::json::Value root = document->root();
    ManifestGrants grants;
    append_strings(root, "permissions", grants.permissions);
    append_strings(root, "host_permissions", grants.permissions);
    if (const auto scripts = root.find("content_scripts"))
        for (const core::json::Value script : scripts->elements()) append_strings(script, "matches", grants.content_matches);
    return grants;
}

std::optional<ManifestGrants> read_manifest_grants(const std::filesystem::path& folder)
{
    auto text = platform::read_file(folder / "manifest.json");
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    auto grants = decode_manifest_grants(*text);
    if (!grants) return std::nullopt;
    return std::move(*grants);
}

std::vector<std::string> new_grants(const ManifestGrants& previous, const ManifestGrants& updated)
{
    std::vector<std::string> added;
    for (const std::string& permission : updated.permissions)
        if (!contains(previous.permissions, permission) && !contains(added, permission)) added.push_back(permission);
    for (const std::string& match : updated.content_matches)
        if (!contains(previous.content_matches, match) && !contains(added, match)) added.push_back(match);
    return added;
}

} // namespace config
