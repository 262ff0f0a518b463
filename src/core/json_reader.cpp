#include "core/json_reader.hpp"

#include <iterator>
#include <vector>

namespace core::json {

std::string where(Position position)
{
    return " at line " + std::to_string(position.line) + " column " +
           std::to_string(position.column);
}

Position Document::position_of(const Pointer& pointer) const
{
    const auto found = positions_.find(pointer.to_string());
    return found == positions_.end() ? Position{} : found->second;
}

std::span<const Document::Duplicate> Document::duplicates_in(const Pointer& pointer) const
{
    const auto found = duplicates_.find(pointer.to_string());
    if (found == duplicates_.end()) return {};
    return found->second;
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

    bool start_object(std::size_t)
    {
        open(nlohmann::json::object());
        return true;
    }
    bool key(std::string& name)
    {
        Frame& frame = stack_.back();
        if (frame.value->contains(name))
            document_.duplicates_[frame.pointer.to_string()].push_back({name, position_});
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t)
    {
        open(nlohmann::json::array());
        return true;
    }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error)
    {
        error_ = plain_description(error.what());
        return false;
    }

    [[nodiscard]] const std::string& error() const { return error_; }

private:
    struct Frame {
        nlohmann::json* value;
        Pointer pointer;
    };

    // Stores `value` where the parser is and returns where it went.
    std::pair<nlohmann::json*, Pointer> place(nlohmann::json value)
    {
        if (stack_.empty()) {
            document_.root_ = std::move(value);
            return {&document_.root_, Pointer{}};
        }
        Frame& parent = stack_.back();
        if (parent.value->is_object()) {
            // A repeated member replaces the earlier one, as a JSON object keeps one value
            // per name; the repeat itself was recorded in key().
            nlohmann::json& slot = (*parent.value)[key_];
            slot = std::move(value);
            return {&slot, parent.pointer / key_};
        }
        const std::size_t index = parent.value->size();
        parent.value->push_back(std::move(value));
        return {&parent.value->back(), parent.pointer / index};
    }

    bool add(nlohmann::json value)
    {
        const auto [slot, pointer] = place(std::move(value));
        document_.positions_[pointer.to_string()] = position_;
        return true;
    }
    void open(nlohmann::json empty)
    {
        auto [slot, pointer] = place(std::move(empty));
        stack_.push_back({slot, std::move(pointer)});
    }
    bool close()
    {
        document_.positions_[stack_.back().pointer.to_string()] = position_;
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
