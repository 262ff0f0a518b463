#include "core/json_reader.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace core::json {

std::string where(Position position)
{
    return " at line " + std::to_string(position.line) + " column " +
           std::to_string(position.column);
}

namespace {

// The reference tokens of a pointer, unescaped ("~1" is "/", "~0" is "~").
std::vector<std::string> tokens_of(const Pointer& pointer)
{
    const std::string text = pointer.to_string();
    std::vector<std::string> tokens;
    for (std::size_t at = 0; at < text.size();) {
        // Every token starts with '/'.
        std::size_t end = text.find('/', at + 1);
        if (end == std::string::npos) end = text.size();
        std::string token;
        for (std::size_t i = at + 1; i < end; ++i) {
            if (text[i] == '~' && i + 1 < end) {
                token += text[i + 1] == '1' ? '/' : '~';
                ++i;
            } else {
                token += text[i];
            }
        }
        tokens.push_back(std::move(token));
        at = end;
    }
    return tokens;
}

std::optional<std::size_t> index_of(std::string_view token)
{
    if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
    std::size_t index = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        if (index > (std::numeric_limits<std::size_t>::max() - 9) / 10) return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index;
}

} // namespace

std::optional<std::uint32_t> Document::node_at(const Pointer& pointer) const
{
    if (nodes_.empty()) return std::nullopt;
    std::uint32_t node = 0;
    for (const std::string& token : tokens_of(pointer)) {
        const std::uint32_t held = nodes_[node].container;
        if (held == k_no_container) return std::nullopt;
        const Container& container = containers_[held];
        if (container.is_object) {
            const auto found = std::lower_bound(
                container.members.begin(), container.members.end(), token,
                [](const Member& member, std::string_view name) { return member.name < name; });
            if (found == container.members.end() || found->name != token) return std::nullopt;
            node = found->node;
        } else {
            const auto index = index_of(token);
            if (!index || *index >= container.items.size()) return std::nullopt;
            node = container.items[*index];
        }
    }
    return node;
}

Position Document::position_of(const Pointer& pointer) const
{
    const auto node = node_at(pointer);
    return node ? nodes_[*node].end : Position{};
}

std::span<const Document::Duplicate> Document::duplicates_in(const Pointer& pointer) const
{
    const auto node = node_at(pointer);
    if (!node || nodes_[*node].container == k_no_container) return {};
    return containers_[nodes_[*node].container].duplicates;
}

namespace {

// A character iterator that counts lines and columns as the parser pulls bytes, so the
// SAX events below know where in the text they are.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, Position* position) : at_(at), position_(position) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++()
    {
        if (position_ != nullptr) {
            if (*at_ == '\n') {
                ++position_->line;
                position_->column = 0;
            } else {
                ++position_->column;
            }
        }
        ++at_;
        return *this;
    }
    CountingIterator operator++(int)
    {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b)
    {
        return a.at_ == b.at_;
    }

private:
    const char* at_ = nullptr;
    Position* position_ = nullptr;
};

// nlohmann's exception texts start with "[json.exception.parse_error.101] ".
std::string plain_description(const std::string& what)
{
    if (!what.empty() && what.front() == '[') {
        const auto close = what.find("] ");
        if (close != std::string::npos) return what.substr(close + 2);
    }
    return what;
}

} // namespace

// Builds the DOM from SAX events, keeping positions and duplicate members on the side.
// Nothing here costs more than the text that caused it: values are numbered as they
// start, and a container records its children by number.
class Builder {
public:
    explicit Builder(Document& document, const Position& position)
        : document_(document), position_(position)
    {
    }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(nlohmann::json::number_integer_t value) { return add(value); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return add(value); }
    bool number_float(nlohmann::json::number_float_t value, const std::string&)
    {
        return add(value);
    }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(nlohmann::json::binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t) { return open(nlohmann::json::object()); }
    bool key(std::string& name)
    {
        Frame& frame = stack_.back();
        if (frame.value->contains(name))
            document_.containers_[frame.container].duplicates.push_back({name, position_});
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(nlohmann::json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error)
    {
        if (error_.empty()) error_ = plain_description(error.what());
        return false;
    }

    [[nodiscard]] const std::string& error() const { return error_; }

private:
    struct Frame {
        nlohmann::json* value;
        std::uint32_t node;
        std::uint32_t container;
        // The member this container is the value of, for messages; empty in an array.
        std::string member;
    };

    // Stores `value` where the parser is, numbers it and returns where it went.
    std::pair<nlohmann::json*, std::uint32_t> place(nlohmann::json value)
    {
        const auto node = static_cast<std::uint32_t>(document_.nodes_.size());
        document_.nodes_.push_back({});
        if (stack_.empty()) {
            document_.root_ = std::move(value);
            return {&document_.root_, node};
        }
        Frame& parent = stack_.back();
        Document::Container& container = document_.containers_[parent.container];
        if (parent.value->is_object()) {
            // A repeated member replaces the earlier one, as a JSON object keeps one value
            // per name; the repeat itself was recorded in key().
            auto& object = parent.value->get_ref<nlohmann::json::object_t&>();
            const auto slot = object.try_emplace(key_).first;
            slot->second = std::move(value);
            container.members.push_back({slot->first, node});
            return {&slot->second, node};
        }
        parent.value->push_back(std::move(value));
        container.items.push_back(node);
        return {&parent.value->back(), node};
    }

    bool add(nlohmann::json value)
    {
        const std::uint32_t node = place(std::move(value)).second;
        document_.nodes_[node].end = position_;
        return true;
    }

    bool open(nlohmann::json empty)
    {
        const bool in_object = !stack_.empty() && stack_.back().value->is_object();
        if (stack_.size() >= k_max_depth) {
            // The innermost member around the refused container names where it is.
            std::string member = in_object ? key_ : std::string();
            for (auto frame = stack_.rbegin(); member.empty() && frame != stack_.rend(); ++frame)
                member = frame->member;
            error_ = (member.empty() ? std::string() : "member \"" + member + "\": ") + "nested deeper than " +
                     std::to_string(k_max_depth) + " levels" + where(position_);
            return false;
        }
        const bool is_object = empty.is_object();
        auto [slot, node] = place(std::move(empty));
        const auto container = static_cast<std::uint32_t>(document_.containers_.size());
        document_.containers_.push_back({});
        document_.containers_.back().is_object = is_object;
        document_.nodes_[node].container = container;
        stack_.push_back({slot, node, container, in_object ? key_ : std::string()});
        return true;
    }

    bool close()
    {
        const Frame& frame = stack_.back();
        document_.nodes_[frame.node].end = position_;
        // Members sorted by name, the last occurrence of each, for lookups by name.
        auto& members = document_.containers_[frame.container].members;
        std::stable_sort(members.begin(), members.end(),
                         [](const Document::Member& a, const Document::Member& b) { return a.name < b.name; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
            if (kept != i) members[kept] = std::move(members[i]);
            ++kept;
        }
        members.resize(kept);
        stack_.pop_back();
        return true;
    }

    Document& document_;
    const Position& position_;
    std::vector<Frame> stack_;
    std::string key_;
    std::string error_;
};

Result<Document> parse(std::string_view text)
{
    // The parser takes a NUL for the end of the text and would ignore what follows it. A
    // NUL is never valid JSON (inside a string it must be escaped), so it is refused here.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        Position position;
        for (const char c : text.substr(0, nul + 1)) {
            if (c == '\n') {
                ++position.line;
                position.column = 0;
            } else {
                ++position.column;
            }
        }
        return fail("NUL character" + where(position));
    }

    Document document;
    Position position;
    Builder builder(document, position);
    const CountingIterator first(text.data(), &position);
    const CountingIterator last(text.data() + text.size(), nullptr);
    const bool ok = nlohmann::json::sax_parse(first, last, &builder,
                                              nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
    return document;
}

std::string_view kind_of(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
        return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    case nlohmann::json::value_t::number_float: return "a floating-point number";
    case nlohmann::json::value_t::binary: return "binary data";
    case nlohmann::json::value_t::discarded: break;
    }
    return "an unknown value";
}

Result<Members> Members::of(const Document& document, Pointer pointer, Repeats repeats)
{
    const nlohmann::json& value = document.root().at(pointer);
    if (!value.is_object())
        return fail("expected an object, found " + std::string(kind_of(value)) +
                    where(document.position_of(pointer)));
    if (const auto repeated = document.duplicates_in(pointer);
        repeats == Repeats::Refuse && !repeated.empty())
        return fail("duplicate member \"" + repeated.front().member + "\"" +
                    where(repeated.front().position));
    return Members(document, std::move(pointer), value);
}

const nlohmann::json* Members::find(std::string_view name) const
{
    const auto found = value_->find(name);
    return found == value_->end() ? nullptr : &*found;
}

Error Members::missing(std::string_view name) const
{
    return Error("missing member \"" + std::string(name) + "\"" +
                 where(document_->position_of(pointer_)));
}

Error Members::wrong_type(std::string_view name, std::string_view expected) const
{
    const nlohmann::json& value = *find(name);
    return Error("member \"" + std::string(name) + "\": expected " + std::string(expected) +
                 ", found " + std::string(kind_of(value)) +
                 where(document_->position_of(pointer_ / std::string(name))));
}

Result<std::string> Members::required_string(std::string_view name) const
{
    const nlohmann::json* value = find(name);
    if (value == nullptr) return fail(missing(name));
    if (!value->is_string()) return fail(wrong_type(name, "a string"));
    return value->get<std::string>();
}

Result<std::optional<std::string>> Members::optional_string(std::string_view name) const
{
    const nlohmann::json* value = find(name);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return fail(wrong_type(name, "a string or null"));
    return value->get<std::string>();
}

namespace {

// A whole number from 0 to 2^64-1 as written: larger values and fractions arrive as
// floating-point numbers and do not count.
std::optional<std::uint64_t> as_u64(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

} // namespace

Result<std::uint64_t> Members::required_u64(std::string_view name) const
{
    const nlohmann::json* value = find(name);
    if (value == nullptr) return fail(missing(name));
    const auto number = as_u64(*value);
    if (!number) return fail(wrong_type(name, "a non-negative 64-bit integer"));
    return *number;
}

Result<std::optional<std::uint64_t>> Members::optional_u64(std::string_view name) const
{
    const nlohmann::json* value = find(name);
    if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
    const auto number = as_u64(*value);
    if (!number) return fail(wrong_type(name, "a non-negative 64-bit integer or null"));
    return number;
}

Result<Members> Members::required_object(std::string_view name, Repeats repeats) const
{
    const nlohmann::json* value = find(name);
    if (value == nullptr) return fail(missing(name));
    if (!value->is_object()) return fail(wrong_type(name, "an object"));
    return of(*document_, pointer_ / std::string(name), repeats);
}

Result<std::size_t> Members::required_array(std::string_view name) const
{
    const nlohmann::json* value = find(name);
    if (value == nullptr) return fail(missing(name));
    if (!value->is_array()) return fail(wrong_type(name, "an array"));
    return value->size();
}

} // namespace core::json
