#pragma once

// The strict JSON reader's values against nlohmann's, for the reader's tests and its fuzz
// target.
#include "core/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace test_support {

// Whether our value is the library's, kind for kind: integers stay integers (negative or
// not), floats floats, and an object holds the last value of each name. Our nesting limit
// bounds the recursion.
inline bool same_as_library(core::json::Value ours, const nlohmann::json& theirs)
{
    switch (ours.kind()) {
    case core::json::Kind::Null: return theirs.is_null();
    case core::json::Kind::True: return theirs.is_boolean() && theirs.get<bool>();
    case core::json::Kind::False: return theirs.is_boolean() && !theirs.get<bool>();
    case core::json::Kind::Integer:
        if (theirs.is_number_unsigned()) return theirs.get<std::uint64_t>() == ours.u64();
        return theirs.is_number_integer() && theirs.get<std::int64_t>() == 0 && ours.u64() == 0u;
    case core::json::Kind::NegativeInteger:
        return theirs.is_number_integer() && !theirs.is_number_unsigned() && theirs.get<std::int64_t>() < 0 &&
               theirs.get<std::int64_t>() == ours.i64();
    case core::json::Kind::Float: return theirs.is_number_float() && theirs.get<double>() == ours.number();
    case core::json::Kind::String: return theirs.is_string() && theirs.get<std::string>() == ours.string();
    case core::json::Kind::Array: {
        if (!theirs.is_array() || theirs.size() != ours.size()) return false;
        std::size_t i = 0;
        for (const core::json::Value element : ours.elements())
            if (!same_as_library(element, theirs[i++])) return false;
        return true;
    }
    case core::json::Kind::Object: {
        if (!theirs.is_object()) return false;
        std::size_t count = 0;
        for (const core::json::Member member : ours.members()) {
            ++count;
            const auto found = theirs.find(std::string(member.name()));
            if (found == theirs.end() || !same_as_library(member.value(), *found)) return false;
        }
        return count == theirs.size();
    }
    }
    return false;
}

} // namespace test_support
