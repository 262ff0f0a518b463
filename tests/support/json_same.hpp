#pragma once

// The strict JSON reader's values against nlohmann's, for the reader's tests and its fuzz
// target.
#include "core/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// Rebuilds the value that read() hands over, event by event, checking on the way that each
// token's text is what its kind says. Read in parts, a container's text may be gone (empty)
// by the time it closes; a whole text keeps it.
class Rebuilt final : public core::json::Handler {
public:
    explicit Rebuilt(bool in_parts = false) : in_parts_(in_parts) {}

    nlohmann::json root;
    bool consistent = true;

    void value(const core::json::Token& token) override
    {
        using core::json::Kind;
        nlohmann::json value;
        switch (token.kind()) {
        case Kind::Null: consistent = consistent && token.text() == "null"; break;
        case Kind::True: value = true; consistent = consistent && token.text() == "true"; break;
        case Kind::False: value = false; consistent = consistent && token.text() == "false"; break;
        case Kind::Integer: value = *token.u64(); break;
        case Kind::NegativeInteger: value = *token.i64(); break;
        case Kind::Float: value = std::strtod(std::string(token.text()).c_str(), nullptr); break;
        case Kind::String: value = *token.string(); break;
        default: consistent = false;
        }
        place(std::move(value));
    }
    void name(const core::json::Token& token) override
    {
        consistent = consistent && token.kind() == core::json::Kind::String && token.string().has_value();
        names_.push_back(token.string().value_or(""));
    }
    void open(core::json::Kind kind, std::size_t) override
    {
        open_.push_back(kind == core::json::Kind::Object ? nlohmann::json::object() : nlohmann::json::array());
    }
    void close(const core::json::Token& container) override
    {
        const std::string_view text = container.text();
        const bool object = container.kind() == core::json::Kind::Object;
        const bool text_right = (in_parts_ && text.empty()) || (text.size() >= 2 && text.front() == (object ? '{' : '[') &&
                                                                text.back() == (object ? '}' : ']'));
        consistent = consistent && !open_.empty() && open_.back().is_object() == object && text_right &&
                     container.end() - container.start() >= 2;
        if (open_.empty()) return;
        nlohmann::json done = std::move(open_.back());
        open_.pop_back();
        place(std::move(done));
    }

private:
    void place(nlohmann::json value)
    {
        if (open_.empty()) {
            root = std::move(value);
        } else if (open_.back().is_array()) {
            open_.back().push_back(std::move(value));
        } else if (!names_.empty()) {
            // The last value of a repeated name is the one an object holds.
            open_.back()[names_.back()] = std::move(value);
            names_.pop_back();
        } else {
            consistent = false;
        }
    }

    bool in_parts_;
    std::vector<nlohmann::json> open_;
    std::vector<std::string> names_;
};

// `text` given to an IncrementalRead in parts of `part` bytes, each in a copy of its own
// that is gone once it was handed over (as a download's buffer is reused).
inline core::Result<> read_in_parts(std::string_view text, std::size_t part, core::json::Handler& handler)
{
    core::json::IncrementalRead incremental(handler);
    for (std::size_t at = 0; at < text.size(); at += part) {
        const std::string piece(text.substr(at, part));
        incremental.more(piece);
    }
    return incremental.finish();
}

// Whether read() agrees with parse() on `text`, read whole and in parts of every size up to
// `largest_part`: each accepts it and hands over the same value, or each refuses it with the
// same description.
inline bool read_agrees_with_parse(std::string_view text, std::size_t largest_part = 9)
{
    const auto parsed = core::json::parse(text);
    const auto agrees = [&](const core::Result<>& read, const Rebuilt& rebuilt) {
        if (parsed.has_value() != read.has_value()) return false;
        if (!parsed) return core::failure_text(parsed.error()) == core::failure_text(read.error());
        return rebuilt.consistent && same_as_library(parsed->root(), rebuilt.root);
    };
    Rebuilt whole;
    if (!agrees(core::json::read(text, whole), whole)) return false;
    for (std::size_t part = 1; part <= largest_part; ++part) {
        Rebuilt rebuilt(true);
        if (!agrees(read_in_parts(text, part, rebuilt), rebuilt)) return false;
    }
    return true;
}

} // namespace test_support
