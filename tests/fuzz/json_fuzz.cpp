// The strict JSON reader against the library's own parser: both must agree on what is
// valid and on the values, kind for kind, except where ours refuses on purpose (a NUL, deep
// nesting). Positions, repeats and the member readers must not crash on whatever was parsed.
#include "core/json_reader.hpp"

#include "../support/json_same.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using core::json::Kind;
using core::json::Value;

// The nesting depth of a value; the input's length bounds the recursion.
std::size_t depth_of(const nlohmann::json& value)
{
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return value.is_structured() ? deepest + 1 : 0;
}

using test_support::same_as_library;


void read_members(const core::json::Document& document, Value value, int levels)
{
    (void)value.position();
    (void)document.duplicates_in(value);
    if (levels == 0) return;
    if (value.is_array()) {
        int taken = 0;
        for (const Value element : value.elements()) {
            if (taken++ == 8) break;
            read_members(document, element, levels - 1);
        }
        return;
    }
    if (!value.is_object()) return;
    for (const core::json::Repeats repeats : {core::json::Repeats::Refuse, core::json::Repeats::Allow}) {
        const auto members = core::json::Members::of(value, repeats);
        if (!members) continue;
        for (const core::json::Member member : value.members()) {
            const std::string_view name = member.name();
            (void)members->required_string(name);
            (void)members->optional_string(name);
            (void)members->required_u64(name);
            (void)members->optional_u64(name);
            (void)members->required_array(name);
            (void)members->required_object(member, repeats);
            if (member.value().is_object()) (void)members->required_object(name, repeats);
            // The member found by name is the one listed.
            if (members->find(name)->text().data() != member.value().text().data()) std::abort();
        }
    }
    for (const core::json::Member member : value.members()) read_members(document, member.value(), levels - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The single pass without a tape agrees with the tape, value for value and fault for
    // fault, whether it has the whole text or receives it in parts.
    if (!test_support::read_agrees_with_parse(text, 4)) std::abort();
    const auto ours = core::json::parse(text);
    const auto theirs = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (ours) {
        if (theirs.is_discarded() || !same_as_library(ours->root(), theirs)) std::abort();
        read_members(*ours, ours->root(), 4);
    } else if (!theirs.is_discarded()) {
        // Refused on purpose only.
        if (text.find('\0') == std::string_view::npos && depth_of(theirs) <= core::json::k_max_depth) std::abort();
    }
    return 0;
}
