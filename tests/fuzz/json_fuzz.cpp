// The strict JSON reader against the library's own parser: both must agree on what is
// valid and on the values, except where ours refuses on purpose (a NUL, deep nesting, a
// byte-order mark, a repeated member). Positions and the member readers must not crash on
// whatever was parsed.
#include "core/json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using core::json::Value;

// The nesting depth of a value; the input's length bounds the recursion.
std::size_t depth_of(const Value& value)
{
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return value.is_structured() ? deepest + 1 : 0;
}

void read_members(const core::json::Document& document, const Value& value, int levels)
{
    const auto position = document.position_of(value);
    if (position.line == 0) std::abort();
    if (levels == 0) return;
    if (value.is_array()) {
        int taken = 0;
        for (const Value& element : value) {
            if (taken++ == 8) break;
            read_members(document, element, levels - 1);
        }
        return;
    }
    const auto members = core::json::Members::of(document, value);
    if (!members) return;
    for (const auto& [name, member] : value.items()) {
        (void)members->required_string(name);
        (void)members->optional_string(name);
        (void)members->required_u64(name);
        (void)members->optional_u64(name);
        (void)members->required_array(name);
        (void)members->required_object(name);
        if (members->find(name) != &member) std::abort();
        read_members(document, member, levels - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Value theirs = Value::parse(text, nullptr, /*allow_exceptions=*/false);
    const bool bom = text.starts_with("\xEF\xBB\xBF");
    // Whether the text repeats a member: the library keeps the last value without a word.
    const auto kept = core::json::parse(text, {.byte_order_mark = true, .repeats = core::json::Repeats::KeepLast});
    const bool repeats_a_member = kept && !kept->repeats().empty();
    for (const auto repeats : {core::json::Repeats::Refuse, core::json::Repeats::KeepLast}) {
        for (const bool allow_bom : {false, true}) {
            const auto ours = core::json::parse(text, {.byte_order_mark = allow_bom, .repeats = repeats});
            if (ours) {
                if (theirs.is_discarded() || ours->root() != theirs) std::abort();
                if (bom && !allow_bom) std::abort();
                if (repeats == core::json::Repeats::Refuse && !ours->repeats().empty()) std::abort();
                read_members(*ours, ours->root(), 4);
            } else if (!theirs.is_discarded()) {
                // Refused on purpose only.
                const bool on_purpose = text.find('\0') != std::string_view::npos ||
                                        depth_of(theirs) > core::json::k_max_depth || (bom && !allow_bom) ||
                                        text.substr(bom ? 3 : 0).starts_with("\xEF\xBB\xBF") ||
                                        (repeats == core::json::Repeats::Refuse && repeats_a_member);
                if (!on_purpose) std::abort();
            }
        }
    }
    return 0;
}
