#include "core/json.hpp"

#include <array>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <streambuf>
#include <iterator>
#include <unordered_set>

namespace core::json {

namespace {

// Walks the text for the parser and leaves, where the handler can see it, how far the
// parser has read: SAX events carry no position. The parser reads a number's next
// character before it reports the number, and nothing ahead otherwise.
class ReadingHead {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ReadingHead() = default;
    ReadingHead(const char* at, const char** seen) : at_(at), seen_(seen) {}

    const char& operator*() const { return *at_; }
    ReadingHead& operator++()
    {
        ++at_;
        *seen_ = at_;
        return *this;
    }
    ReadingHead operator++(int)
    {
        ReadingHead before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const ReadingHead& a, const ReadingHead& b) { return a.at_ == b.at_; }

private:
    const char* at_ = nullptr;
    const char** seen_ = nullptr;
};

using Sax = nlohmann::json_sax<Value>;

// Reads `text` with `handler` (a Sax), which may ask how far the parser has read.
template <class Handler>
bool read_with(std::string_view text, Handler& handler)
{
    handler.head = text.data();
    handler.start = text.data();
    const char* const end = text.data() + text.size();
    return Value::sax_parse(ReadingHead(text.data(), &handler.head), ReadingHead(end, &handler.head), &handler,
                            Value::input_format_t::json, true, false);
}

// The parser's own words, without its exception's tag and the position it computes by
// itself (ours counts from the byte offset).
std::string library_words(const std::string& what)
{
    std::string words = what;
    if (words.starts_with("[json.exception.")) {
        const auto close = words.find("] ");
        if (close != std::string::npos) words.erase(0, close + 2);
    }
    if (words.starts_with("parse error")) {
        const auto colon = words.find(": ");
        if (colon != std::string::npos) words.erase(0, colon + 2);
    }
    // "syntax error while parsing value - unexpected ..." says no more than "unexpected ..."
    if (const auto dash = words.find(" - "); words.starts_with("syntax error") && dash != std::string::npos)
        words.erase(0, dash + 3);
    // The token it was reading, which may be a megabyte-long string: the position says where.
    if (const auto read = words.find("; last read: "); read != std::string::npos) {
        const auto expected = words.rfind("; expected ");
        words.erase(read, expected != std::string::npos && expected > read ? expected - read : std::string::npos);
    }
    return words;
}

// Builds the value, refusing repeats and depth as they come.
class Builder final : public Sax {
public:
    Builder(Value& root, Options options, std::vector<Document::Repeat>& repeats)
        : root_(root), options_(options), repeats_(repeats)
    {
    }

    const char* head = nullptr;
    const char* start = nullptr;
    std::optional<Error> fault;
    std::size_t skipped = 0;
    std::string_view text;

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool value) override { return put(Value(value)); }
    // "-0" is 0, as an integer; every negative integer is signed.
    bool number_integer(number_integer_t value) override
    {
        return value >= 0 ? put(Value(static_cast<number_unsigned_t>(value))) : put(Value(value));
    }
    bool number_unsigned(number_unsigned_t value) override { return put(Value(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Value(value)); }
    bool string(string_t& value) override { return put(Value(std::move(value))); }
    bool binary(binary_t&) override { return false; } // never in JSON text

    bool start_object(std::size_t) override { return open(Value::object()); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        Level& level = levels_.back();
        auto& members = level.value->get_ref<Value::object_t&>();
        Value* repeated = nullptr;
        if (level.names) {
            if (!level.names->insert(name).second) repeated = &find(members, name);
        } else {
            for (auto& member : members)
                if (member.first == name) repeated = &member.second;
            // A long object (only an inventory has one) gets a set rather than a scan.
            if (!repeated && members.size() >= 16) {
                level.names = std::make_unique<std::unordered_set<std::string>>();
                for (const auto& member : members) level.names->insert(member.first);
                level.names->insert(name);
            }
        }
        level.name = name;
        if (repeated != nullptr) {
            const Position position = here();
            if (options_.repeats == Repeats::Refuse) {
                fault = Error("duplicate member \"" + name + "\"" + where(position));
                return false;
            }
            repeats_.push_back({name, position, pointer()});
            *repeated = nullptr;
            slot_ = repeated;
            return true;
        }
        members.emplace_back(std::move(name), nullptr);
        slot_ = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t offset, const std::string&, const nlohmann::json::exception& error) override
    {
        // The parser counts the byte it stopped at; a byte-order mark it was spared counts too.
        const Position position = position_in(text, skipped + offset);
        fault = Error("parse error at line " + std::to_string(position.line) + ", column " +
                      std::to_string(position.column) + ": " + library_words(error.what()));
        return false;
    }

private:
    struct Level {
        Value* value;
        std::string name; // the member being read, for an object
        std::unique_ptr<std::unordered_set<std::string>> names;
    };

    // The JSON pointer of the innermost object ("" for the top one).
    [[nodiscard]] std::string pointer() const
    {
        std::string pointer;
        for (std::size_t i = 0; i + 1 < levels_.size(); ++i) {
            pointer += '/';
            if (levels_[i].value->is_array()) {
                pointer += std::to_string(levels_[i].value->size() - 1);
                continue;
            }
            for (const char c : levels_[i].name) {
                if (c == '~') pointer += "~0";
                else if (c == '/') pointer += "~1";
                else pointer += c;
            }
        }
        return pointer;
    }

    [[nodiscard]] Position here() const
    {
        return position_in(text, skipped + static_cast<std::size_t>(head - start));
    }

    static Value& find(Value::object_t& members, const std::string& name)
    {
        for (auto& member : members)
            if (member.first == name) return member.second;
        return members.back().second; // not reached: the set had the name
    }

    // Where the next value goes.
    Value* place()
    {
        if (levels_.empty()) return &root_;
        Value& container = *levels_.back().value;
        if (container.is_array()) {
            auto& elements = container.get_ref<Value::array_t&>();
            elements.emplace_back();
            return &elements.back();
        }
        return slot_;
    }

    bool put(Value value)
    {
        *place() = std::move(value);
        return true;
    }

    bool open(Value empty)
    {
        if (levels_.size() == k_max_depth) {
            std::string inside;
            for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
                if (level->value->is_object()) {
                    inside = "member \"" + level->name + "\": ";
                    break;
                }
            fault = Error(inside + "nested deeper than " + std::to_string(k_max_depth) + " levels" + where(here()));
            return false;
        }
        Value* value = place();
        *value = std::move(empty);
        levels_.push_back({value, {}, nullptr});
        return true;
    }

    bool close()
    {
        levels_.pop_back();
        return true;
    }

    Value& root_;
    Options options_;
    std::vector<Document::Repeat>& repeats_;
    std::vector<Level> levels_;
    Value* slot_ = nullptr; // the value of the member just named
};

// Finds where one value ended by reading the text again, following the path to it.
class Finder final : public Sax {
public:
    // A step into an object by name or into an array by index.
    struct Step {
        const std::string* name;
        std::size_t index;
    };
    explicit Finder(std::vector<Step> path) : path_(std::move(path)) {}

    const char* head = nullptr;
    const char* start = nullptr;
    std::optional<std::size_t> found; // bytes read when the value ended

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        levels_.back().name = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

private:
    struct Level {
        bool array;
        std::size_t next = 0; // the index of an array's next element
        std::string name;
        bool on_path; // the container is on the path to the value
    };

    // Whether the value starting now is on the path, and whether it is the value itself.
    [[nodiscard]] bool on_path(bool& target)
    {
        target = false;
        if (levels_.empty()) {
            target = path_.empty();
            return true;
        }
        Level& level = levels_.back();
        const std::size_t index = level.array ? level.next++ : 0;
        if (!level.on_path) return false;
        const Step& step = path_[levels_.size() - 1];
        const bool matches = level.array ? step.name == nullptr && step.index == index
                                         : step.name != nullptr && *step.name == level.name;
        target = matches && levels_.size() == path_.size();
        return matches;
    }

    [[nodiscard]] std::size_t read() const { return static_cast<std::size_t>(head - start); }

    bool scalar()
    {
        bool target = false;
        (void)on_path(target);
        // A repeated member's value comes again later; the last one is the value kept.
        if (target) found = read();
        return true;
    }

    bool open(bool array)
    {
        bool target = false;
        const bool path = on_path(target);
        levels_.push_back({array, 0, {}, path && !target});
        targets_.push_back(target);
        return true;
    }

    bool close()
    {
        if (targets_.back()) found = read();
        targets_.pop_back();
        levels_.pop_back();
        return true;
    }

    std::vector<Step> path_;
    std::vector<Level> levels_;
    std::vector<bool> targets_;
};

// The path from `from` to `target`, if `target` is a part of it.
bool path_to(const Value& from, const Value* target, std::vector<Finder::Step>& path)
{
    if (&from == target) return true;
    if (from.is_object()) {
        for (const auto& [name, value] : from.get_ref<const Value::object_t&>()) {
            path.push_back({&name, 0});
            if (path_to(value, target, path)) return true;
            path.pop_back();
        }
    } else if (from.is_array()) {
        std::size_t index = 0;
        for (const Value& value : from.get_ref<const Value::array_t&>()) {
            path.push_back({nullptr, index++});
            if (path_to(value, target, path)) return true;
            path.pop_back();
        }
    }
    return false;
}

} // namespace

std::string where(Position position)
{
    return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

Position position_in(std::string_view text, std::size_t consumed)
{
    consumed = std::min(consumed, text.size());
    Position position;
    std::size_t line_start = 0;
    const char* const begin = text.data();
    const char* const end = begin + consumed;
    for (const char* at = begin; at != end;) {
        const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (newline == nullptr) break;
        at = static_cast<const char*>(newline) + 1;
        ++position.line;
        line_start = static_cast<std::size_t>(at - begin);
    }
    position.column = consumed - line_start;
    return position;
}

Result<Document> parse(std::string_view text, Options options)
{
    // A NUL is never JSON, and the parser would take one for the end of its input.
    if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul != nullptr) {
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
        return fail("NUL character" + where(position_in(text, offset + 1)));
    }
    Document document;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.starts_with(bom)) {
        // The parser skips one unasked: a text of ours or GitHub's never has one.
        if (!options.byte_order_mark) return fail("parse error at line 1, column 1: unexpected byte-order mark");
        document.skipped_ = bom.size();
        // Only one: a second is refused as the parser refuses any stray byte.
        if (text.substr(bom.size()).starts_with(bom))
            return fail("parse error at line 1, column 4: unexpected byte-order mark");
    }
    document.text_ = text.substr(document.skipped_);
    Builder builder(document.root_, options, document.repeats_);
    builder.skipped = document.skipped_;
    builder.text = text;
    if (!read_with(document.text_, builder)) {
        if (builder.fault) return fail(std::move(*builder.fault));
        return fail("parse error: unreadable JSON");
    }
    return document;
}

Position Document::position_of(const Value& value) const
{
    std::vector<Finder::Step> path;
    if (!path_to(root_, &value, path)) return {};
    Finder finder(std::move(path));
    (void)read_with(text_, finder);
    const std::string_view whole(text_.data() - skipped_, text_.size() + skipped_);
    return position_in(whole, skipped_ + finder.found.value_or(0));
}

std::string_view kind_of(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "an object";
    case Value::value_t::array: return "an array";
    case Value::value_t::string: return "a string";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::number_unsigned: return "an integer";
    case Value::value_t::number_integer: return "a negative integer";
    case Value::value_t::number_float: return "a floating-point number";
    default: return "a value";
    }
}

std::optional<std::uint64_t> u64(const Value& value)
{
    if (!value.is_number_unsigned()) return std::nullopt;
    return value.get<std::uint64_t>();
}

Result<Members> Members::of(const Document& document, const Value& value)
{
    if (!value.is_object())
        return fail("expected an object, found " + std::string(kind_of(value)) + where(document.position_of(value)));
    return Members(document, value);
}

Error Members::wrong_type(std::string_view name, const Value& found, std::string_view expected) const
{
    return Error("member \"" + std::string(name) + "\": expected " + std::string(expected) + ", found " +
                 std::string(kind_of(found)) + where(document_->position_of(found)));
}

Error Members::missing(std::string_view name) const
{
    return Error("missing member \"" + std::string(name) + "\"" + where(document_->position_of(*object_)));
}

const Value* Members::find(std::string_view name) const
{
    for (const auto& [key, value] : object_->get_ref<const Value::object_t&>())
        if (key == name) return &value;
    return nullptr;
}

Result<std::string> Members::required_string(std::string_view name) const
{
    const Value* value = find(name);
    if (value == nullptr) return fail(missing(name));
    if (!value->is_string()) return fail(wrong_type(name, *value, "a string"));
    return value->get<std::string>();
}

Result<std::optional<std::string>> Members::optional_string(std::string_view name) const
{
    const Value* value = find(name);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return fail(wrong_type(name, *value, "a string or null"));
    return value->get<std::string>();
}

Result<std::uint64_t> Members::required_u64(std::string_view name) const
{
    const Value* value = find(name);
    if (value == nullptr) return fail(missing(name));
    const auto number = u64(*value);
    if (!number) return fail(wrong_type(name, *value, "a non-negative 64-bit integer"));
    return *number;
}

Result<std::optional<std::uint64_t>> Members::optional_u64(std::string_view name) const
{
    const Value* value = find(name);
    if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
    const auto number = u64(*value);
    if (!number) return fail(wrong_type(name, *value, "a non-negative 64-bit integer or null"));
    return number;
}

Result<Members> Members::required_object(std::string_view name) const
{
    const Value* value = find(name);
    if (value == nullptr) return fail(missing(name));
    if (!value->is_object()) return fail(wrong_type(name, *value, "an object"));
    return Members(*document_, *value);
}

Result<const Value*> Members::required_array(std::string_view name) const
{
    const Value* value = find(name);
    if (value == nullptr) return fail(missing(name));
    if (!value->is_array()) return fail(wrong_type(name, *value, "an array"));
    return value;
}

namespace {

// An ostream's buffer that passes what nlohmann writes on to a sink, a buffer at a time,
// and keeps the sink's first failure.
class SinkBuffer final : public std::streambuf {
public:
    explicit SinkBuffer(const Sink& sink) : sink_(sink) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    [[nodiscard]] bool failed() const { return !result_; }
    Result<> finish()
    {
        drain();
        return result_;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        if (result_ && pptr() != pbase())
            result_ = sink_(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return result_.has_value();
    }

    const Sink& sink_;
    Result<> result_;
    std::array<char, 16 * 1024> buffer_{};
};

} // namespace

Result<> write(const Value& value, int indent, const Sink& sink)
{
    SinkBuffer buffer(sink);
    std::ostream out(&buffer);
    try {
        // nlohmann's operator<< is dump() with the stream's width as the indentation and
        // its fill as the indent character, strict about UTF-8.
        out << std::setw(indent) << std::setfill(' ') << value;
    } catch (const Value::type_error&) {
        if (buffer.failed()) return buffer.finish();
        return fail("text contains invalid UTF-8 characters");
    }
    return buffer.finish();
}

} // namespace core::json
