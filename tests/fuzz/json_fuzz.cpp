// The strict JSON reader against the library's own parser: both must agree on what is
// valid and on the values, except where ours refuses on purpose (a NUL, deep nesting).
// The positions and member readers must not crash on whatever was parsed.
#include "core/json_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The nesting depth of a value; the input's length bounds the recursion.
std::size_t depth_of(const nlohmann::json& value)
{
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return value.is_structured() ? deepest + 1 : 0;
}

void read_members(const core::json::Document& document, const core::json::Pointer& pointer, int levels)
{
    const nlohmann::json& value = document.root().at(pointer);
    (void)document.position_of(pointer);
    (void)document.duplicates_in(pointer);
    if (levels == 0) return;
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size() && i < 8; ++i) read_members(document, pointer / i, levels - 1);
        return;
    }
    if (!value.is_object()) return;
    for (const core::json::Repeats repeats : {core::json::Repeats::Refuse, core::json::Repeats::Allow}) {
        const auto members = core::json::Members::of(document, pointer, repeats);
        if (!members) continue;
        for (const auto& [name, item] : value.items()) {
            (void)members->required_string(name);
            (void)members->optional_string(name);
            (void)members->required_u64(name);
            (void)members->optional_u64(name);
            (void)members->required_array(name);
            if (item.is_object()) (void)members->required_object(name, repeats);
        }
    }
    for (const auto& [name, item] : value.items()) read_members(document, pointer / name, levels - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ours = core::json::parse(text);
    const auto theirs = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (ours) {
        if (theirs.is_discarded() || theirs != ours->root()) std::abort();
        read_members(*ours, core::json::Pointer(), 4);
    } else if (!theirs.is_discarded()) {
        // Refused on purpose only.
        if (text.find('\0') == std::string_view::npos && depth_of(theirs) <= core::json::k_max_depth) std::abort();
    }
    return 0;
}
