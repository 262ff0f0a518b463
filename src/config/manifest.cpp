#include "config/manifest.hpp"

#include "core/json_reader.hpp"
#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "platform/files.hpp"

namespace config {

core::Result<ExtensionManifest> decode_manifest(std::string_view text)
{
    auto document = core::json::parse(text);
    if (!document) return core::fail(std::move(document.error()));
    // Only "version" is read, so only a repeated "version" makes the manifest ambiguous.
    auto top = core::json::Members::of(*document, core::json::Pointer(), core::json::Repeats::Allow);
    if (!top) return core::fail(std::move(top.error()));
    for (const auto& repeat : document->duplicates_in(core::json::Pointer()))
        if (repeat.member == "version")
            return core::fail("duplicate member \"version\"" + core::json::where(repeat.position));
    auto version = top->required_string("version");
    if (!version) return core::fail(std::move(version.error()));
    ExtensionManifest manifest{.version = std::move(*version), .name = std::nullopt};
    bool repeated_name = false;
    for (const auto& repeat : document->duplicates_in(core::json::Pointer()))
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

} // namespace config
