/*
 * Reads an extension folder's manifest.json for two purposes. decode_manifest gets the version and
 * name and is strict about the version; decode_manifest_grants collects the permissions and site
 * matches and skips over members of an unexpected shape. Each has a read_ function that loads the
 * file and checks its UTF-8 first. new_grants then compares the grants of two manifests to find
 * what the updated one asks for in addition.
 */
#include "config/manifest.hpp"

#include "core/json.hpp"
#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "i18n/failure_contexts.hpp"
#include "platform/files.hpp"

#include <algorithm>

namespace config {

namespace {

using core::json::Value;

// A publisher's editor may write a byte-order mark; a repeated member the browser would
// judge itself, so only the members read here must not be ambiguous.
constexpr core::json::Options k_manifest_reading{.byte_order_mark = true,
                                                        .repeats = core::json::Repeats::KeepLast};

} // namespace

core::Result<ExtensionManifest> decode_manifest(std::string_view text)
{
    const auto document = TRY(core::json::parse(text, k_manifest_reading));
    const auto top = TRY(core::json::Members::of(document, document.root()));
    bool repeated_name = false;
    for (const auto& repeat : document.repeats()) {
        // An empty pointer is the top object; repeats deeper down concern members that are not
        // read here.
        if (!repeat.object.empty()) continue;
        if (repeat.member == "version")
            return core::fail("duplicate member \"version\"" + core::json::where(repeat.position));
        // A repeated version is a fault, but a repeated name only costs the name, which the
        // manifest can do without.
        repeated_name = repeated_name || repeat.member == "name";
    }
    ExtensionManifest manifest{.version = TRY(top.required_string("version")), .name = std::nullopt};
    // A name of the wrong type makes optional_string fail; the failure is dropped and the name
    // stays unset, so the manifest is still usable.
    if (auto name = top.optional_string("name"); name && !repeated_name) manifest.name = std::move(*name);
    return manifest;
}

core::Result<ExtensionManifest> read_manifest(const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / "manifest.json";
    auto text = platform::read_file(path);
    if (!text || !core::is_valid_utf8(*text)) {
        // One branch serves two faults: a file that could not be read keeps its own error, and one
        // that was read but is not UTF-8 gets this text. Both count as "could not read", while a
        // decoding fault below counts as an invalid manifest.
        core::Error cause = text ? core::Error("stream did not contain valid UTF-8") : text.error();
        return core::fail(std::move(cause).with_context(i18n::context(i18n::Context::could_not_read, core::display(path))));
    }
    return core::with_context(decode_manifest(*text), i18n::context(i18n::Context::invalid_manifest, core::display(path)));
}

namespace {

void append_strings(const Value& object, std::string_view member, std::vector<std::string>& out)
{
    // A missing member or one of another type adds nothing, and items that are not strings are
    // passed over: ["tabs", 5] adds only "tabs". Repeats are kept; new_grants removes them.
    if (!object.is_object()) return;
    const auto found = object.find(member);
    if (found == object.end() || !found->is_array()) return;
    for (const Value& item : *found)
        if (item.is_string()) out.push_back(item.get<std::string>());
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

core::Result<ManifestGrants> decode_manifest_grants(std::string_view text)
{
    const auto document = TRY(core::json::parse(text, k_manifest_reading));
    const Value& root = document.root();
    ManifestGrants grants;
    append_strings(root, "permissions", grants.permissions);
    // Both members go into one list, so an entry that moves from "permissions" to
    // "host_permissions" between versions does not count as new.
    append_strings(root, "host_permissions", grants.permissions);
    if (root.is_object())
        if (const auto scripts = root.find("content_scripts"); scripts != root.end() && scripts->is_array())
            for (const Value& script : *scripts) append_strings(script, "matches", grants.content_matches);
    return grants;
}

std::optional<ManifestGrants> read_manifest_grants(const std::filesystem::path& folder)
{
    // Any failure gives nullopt without a reason, which differs from a manifest that was read and
    // asks for nothing: that gives empty lists.
    auto text = platform::read_file(folder / "manifest.json");
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    auto grants = decode_manifest_grants(*text);
    if (!grants) return std::nullopt;
    return std::move(*grants);
}

std::vector<std::string> new_grants(const ManifestGrants& previous, const ManifestGrants& updated)
{
    std::vector<std::string> added;
    // Entries are compared as exact text. With "tabs" before and "tabs", "storage", "storage" now,
    // the result is "storage" once; entries that were removed are not reported.
    for (const std::string& permission : updated.permissions)
        if (!contains(previous.permissions, permission) && !contains(added, permission)) added.push_back(permission);
    // Matches are checked against earlier matches only, so one held before just as a permission is
    // still new here. The check on `added` also keeps a pattern already listed by the first loop
    // from appearing twice.
    for (const std::string& match : updated.content_matches)
        if (!contains(previous.content_matches, match) && !contains(added, match)) added.push_back(match);
    return added;
}

} // namespace config
