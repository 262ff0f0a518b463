#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

// Strict JSON reading for the files and answers the program decodes. One pass over the
// text records every value on a flat tape (its kind and where it starts and ends); strings
// stay in the text and are unescaped only when a decoder asks for them. A member that occurs
// twice is remembered (a DOM would silently keep the last one), and every value knows where
// it ended, so a decoder can say where a fault is.
namespace core::json {

// Containers may nest this deep and no deeper. Our files, manifests and GitHub's answers
// stay within a handful of levels; a limit keeps a hostile text from costing more than
// its length.
inline constexpr std::size_t k_max_depth = 64;

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

// " at line L column C"
[[nodiscard]] std::string where(Position position);

// What a value is. Integers are the numbers written without fraction or exponent that fit
// 64 bits: from 0 to 2^64-1, or from -2^63 to -1 (then NegativeInteger; "-0" is 0). Every
// other number is a Float.
enum class Kind : std::uint8_t { Null, False, True, Integer, NegativeInteger, Float, String, Array, Object };

// Where a text stands once its first `consumed` bytes have been read.
[[nodiscard]] Position position_in(std::string_view text, std::size_t consumed);

// Where a piece of a longer text stands in it, for a text read in parts: the piece's first
// byte is byte `offset` of the whole, and the bytes before it end at `position`.
struct Origin {
    std::size_t offset = 0;
    Position position;
};

// position_in() for `piece`, standing at `origin` in the whole text.
[[nodiscard]] Position position_in(std::string_view piece, std::size_t consumed, const Origin& origin);
// Where the text stands just past `piece`, which stands at `origin`.
[[nodiscard]] Origin origin_after(std::string_view piece, const Origin& origin);

class Document;
class Member;

// One value where it stands in its text, without a Document: what the single pass of read()
// hands a Handler, and what a Value reads through. Cheap to copy; valid while the text lives
// (from an IncrementalRead, only during the handler's call).
class Token {
public:
    // `source` is the whole text, or with `origin` the piece of it that holds the value;
    // `start` and `end` are offsets in the whole text.
    Token(std::string_view source, Kind kind, std::size_t start, std::size_t end, bool escaped,
          const Origin* origin = nullptr)
        : source_(source), origin_(origin), start_(start), end_(end), kind_(kind), escaped_(escaped)
    {
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] bool is_null() const { return kind_ == Kind::Null; }
    // The text of a string, unescaped; nothing for another kind.
    [[nodiscard]] std::optional<std::string> string() const;
    // An Integer; nothing for another kind.
    [[nodiscard]] std::optional<std::uint64_t> u64() const;
    // An Integer or NegativeInteger that fits std::int64_t; nothing otherwise.
    [[nodiscard]] std::optional<std::int64_t> i64() const;
    // The value exactly as written. Empty for a container of a text read in parts whose
    // start has gone by (a scalar or a name is always there whole).
    [[nodiscard]] std::string_view text() const
    {
        const std::size_t offset = origin_ != nullptr ? origin_->offset : 0;
        if (start_ < offset) return {};
        return source_.substr(start_ - offset, end_ - start_);
    }
    // Where the value ended: see Value::position(). It counts the lines of the text before
    // it: a decoder asks only to describe a fault.
    [[nodiscard]] Position position() const;
    // Offsets in the whole text of its first character and just past its last.
    [[nodiscard]] std::size_t start() const { return start_; }
    [[nodiscard]] std::size_t end() const { return end_; }
    // A string written with at least one escape: its text differs from what is between the quotes.
    [[nodiscard]] bool escaped() const { return escaped_; }

private:
    std::string_view source_;
    const Origin* origin_; // where source_ stands in the whole text; none: it is the whole text
    std::size_t start_;
    std::size_t end_;
    Kind kind_;
    bool escaped_; // a string with at least one escape
};

// One value of a Document. Cheap to copy; valid while its Document lives (and stays where
// it is: a Value taken before the Document was moved points at the old place).
class Value {
public:
    [[nodiscard]] Kind kind() const;
    [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
    [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }
    [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
    [[nodiscard]] bool is_string() const { return kind() == Kind::String; }

    // The text of a string, unescaped; nothing for another kind.
    [[nodiscard]] std::optional<std::string> string() const;
    // An Integer; nothing for another kind.
    [[nodiscard]] std::optional<std::uint64_t> u64() const;
    // An Integer or NegativeInteger that fits std::int64_t; nothing otherwise.
    [[nodiscard]] std::optional<std::int64_t> i64() const;
    // Any number, as the nearest double.
    [[nodiscard]] std::optional<double> number() const;
    [[nodiscard]] std::optional<bool> boolean() const;

    // Where the value ended in the text: for a string, object or array its last character;
    // a number ends where the character after it is read.
    [[nodiscard]] Position position() const;
    // The value exactly as written.
    [[nodiscard]] std::string_view text() const;

    // The elements of an array (nothing for another kind).
    class ElementList;
    [[nodiscard]] ElementList elements() const;
    // The members of an object in text order, each name once: a repeated member appears
    // where it last occurs, with its last value. Nothing for another kind.
    class MemberList;
    [[nodiscard]] MemberList members() const;
    // The number of elements of an array, or of members of an object with repeats counted.
    [[nodiscard]] std::size_t size() const;
    // The value of the member `name` of an object (its last occurrence), if there is one:
    // a search through the members.
    [[nodiscard]] std::optional<Value> find(std::string_view name) const;

    [[nodiscard]] const Document& document() const { return *document_; }
    // The value on its own, as read() would hand it over.
    [[nodiscard]] Token token() const;

private:
    friend class Document;
    friend class Member;
    Value(const Document* document, std::uint32_t entry) : document_(document), entry_(entry) {}

    const Document* document_;
    std::uint32_t entry_;
};

// A member of an object: its name (unescaped) and value.
class Member {
public:
    [[nodiscard]] std::string_view name() const;
    [[nodiscard]] Value value() const { return Value(document_, key_ + 1); }

private:
    friend class Value;
    Member(const Document* document, std::uint32_t key) : document_(document), key_(key) {}

    const Document* document_;
    std::uint32_t key_;
};

class Value::ElementList {
public:
    class iterator {
    public:
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        Value operator*() const { return Value(document_, entry_); }
        iterator& operator++();
        iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.entry_ == b.entry_; }

    private:
        friend class ElementList;
        iterator(const Document* document, std::uint32_t entry) : document_(document), entry_(entry) {}
        const Document* document_;
        std::uint32_t entry_;
    };
    [[nodiscard]] iterator begin() const { return {document_, first_}; }
    [[nodiscard]] iterator end() const { return {document_, end_}; }

private:
    friend class Value;
    ElementList(const Document* document, std::uint32_t first, std::uint32_t end)
        : document_(document), first_(first), end_(end)
    {
    }
    const Document* document_;
    std::uint32_t first_;
    std::uint32_t end_;
};

class Value::MemberList {
public:
    class iterator {
    public:
        using value_type = Member;
        using difference_type = std::ptrdiff_t;
        Member operator*() const { return Member(document_, key_); }
        iterator& operator++();
        iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.key_ == b.key_; }

    private:
        friend class MemberList;
        iterator(const Document* document, std::uint32_t key, std::uint32_t end)
            : document_(document), key_(key), end_(end)
        {
        }
        void skip_replaced();
        const Document* document_;
        std::uint32_t key_;
        std::uint32_t end_;
    };
    [[nodiscard]] iterator begin() const;
    [[nodiscard]] iterator end() const { return {document_, end_, end_}; }

private:
    friend class Value;
    MemberList(const Document* document, std::uint32_t first, std::uint32_t end)
        : document_(document), first_(first), end_(end)
    {
    }
    const Document* document_;
    std::uint32_t first_;
    std::uint32_t end_;
};

// A parsed text. It holds views into the text it was parsed from: that text must outlive it.
class Document {
public:
    Document() = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    [[nodiscard]] Value root() const { return Value(this, 0); }

    struct Duplicate {
        std::string_view member;
        Position position; // just after the repeated name
    };
    // Every repeat of a member in `object`, in text order (nothing for a value that is no
    // object). The object itself answers with the last occurrence of each name.
    [[nodiscard]] std::vector<Duplicate> duplicates_in(Value object) const;

    // Where the text stands once its first `consumed` bytes have been read.
    [[nodiscard]] Position position_after(std::size_t consumed) const;

private:
    friend class Value;
    friend class Member;
    friend class TapeWriter;

    // One value of the text, in the order the values start. An object's children are its
    // names and values in turn (a name is a String entry), an array's its elements.
    struct Entry {
        std::uint32_t start = 0; // offset of its first character
        std::uint32_t end = 0;   // offset just past its last character
        // A container: the entry just past its last descendant. A name with escapes: its
        // unescaped text in names_.
        std::uint32_t link = 0;
        Kind kind = Kind::Null;
        std::uint8_t flags = 0;
    };
    static constexpr std::uint8_t k_escaped = 1;  // a string with at least one escape
    static constexpr std::uint8_t k_replaced = 2; // a name that occurs again later in its object

    // The entry just past `entry` and its descendants.
    [[nodiscard]] std::uint32_t next_of(std::uint32_t entry) const
    {
        const Entry& e = entries_[entry];
        return e.kind == Kind::Array || e.kind == Kind::Object ? e.link : entry + 1;
    }
    // The unescaped text of a member name.
    [[nodiscard]] std::string_view name_of(std::uint32_t key) const
    {
        const Entry& entry = entries_[key];
        if ((entry.flags & k_escaped) != 0) return names_[entry.link];
        return {text_.data() + entry.start + 1, entry.end - entry.start - 2};
    }

    struct Repeat {
        std::uint32_t object;
        std::uint32_t key;
    };

    std::string_view text_;
    std::vector<Entry> entries_;
    std::vector<std::string> names_;
    std::vector<Repeat> repeats_; // ordered by object, then by key
};

// Parses one JSON value with nothing but white space after it. Invalid UTF-8, lone
// surrogate escapes, a NUL anywhere, a number beyond the range of a double, nesting deeper
// than k_max_depth and every syntax fault fail with a description that names the line and column ("parse error at line L,
// column C: ...", and for the nesting the innermost member). Time and memory grow linearly
// with the text. The Document refers to `text`, which must outlive it.
[[nodiscard]] Result<Document> parse(std::string_view text);
// The document refers to its text: a temporary string would leave it pointing at freed
// memory, so one is refused at compile time.
template <class String>
    requires std::is_same_v<String, std::string>
Result<Document> parse(String&& text) = delete;

// Receives the values of a text in the order read() meets them. A member's name comes just
// before its value; a container's values come between its open() and its close().
class Handler {
public:
    // A null, boolean, number or string.
    virtual void value(const Token& scalar) = 0;
    // The name of the member whose value comes next (a String token).
    virtual void name(const Token& name) = 0;
    // An Object or Array starts at `start`.
    virtual void open(Kind kind, std::size_t start) = 0;
    // The innermost open container ends: all of it.
    virtual void close(const Token& container) = 0;

protected:
    ~Handler() = default;
};

// Reads `text` in one pass with every check of parse(), handing each value to `handler`
// instead of keeping a tape: for a decoder that needs a few members of a long text. A text
// that parse() refuses is refused with the same description, possibly after the handler was
// handed the values before the fault. Member repeats are the handler's to find.
[[nodiscard]] Result<> read(std::string_view text, Handler& handler);

// read() for a text that arrives in parts, such as a download: each part is read as soon
// as it arrives and need not be kept, and the outcome is that of read() on the whole text
// (the same values handed over, the same description of a fault). Only a token that a part
// cuts short is carried over to the next, so memory stays small however long the text.
class IncrementalRead {
public:
    explicit IncrementalRead(Handler& handler);
    IncrementalRead(const IncrementalRead&) = delete;
    IncrementalRead& operator=(const IncrementalRead&) = delete;
    ~IncrementalRead();

    // The next part of the text.
    void more(std::string_view part);
    // The text is complete: reads what is left and gives what read() of it would.
    [[nodiscard]] Result<> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The names met so far in one object, for a Handler that must find a repeated member (the
// tape finds repeats itself; read() leaves them to the handler). clear() starts the next
// object. An object whose names come in the order of an earlier one's distinct names (as
// the objects of a list nearly always do) needs nothing more than a comparison with that
// one's name at the same place. Otherwise a name is compared with earlier ones only
// when one of them has its outline (length, first and last character), which one bit of a
// mask rules out for nearly every name of an ordinary object; a long list (only a hostile
// text has one) goes into a hash set. The names are copied, side by side in one buffer
// that is kept from object to object, as the text they stood in may be gone.
class MemberNames {
public:
    void clear();
    // False when the object had a member of this name before.
    [[nodiscard]] bool insert(const Token& name);

private:
    static constexpr std::size_t k_few = 32;
    struct Kept {
        std::size_t start;
        std::size_t size;
    };
    [[nodiscard]] static std::string_view view(const std::string& names, const Kept& kept)
    {
        return {names.data() + kept.start, kept.size};
    }
    // A name not in following order: false when it was met before.
    [[nodiscard]] bool add(std::string_view name);
    void keep(std::string_view name); // into few_

    std::string names_; // the names of few_, unescaped
    std::vector<Kept> few_;
    std::uint64_t outlines_ = 0; // a bit for the outline of each name in few_
    std::unordered_set<std::string> many_;
    // The names, each once, of the last object that went its own way, and how many names of
    // this one came in its order so far (they are not in few_ while all of them do).
    std::string previous_names_;
    std::vector<Kept> previous_;
    std::size_t count_ = 0; // names of this object
    std::size_t following_ = 0;
};

enum class Repeats { Refuse, Allow };

// Reads the members of one object of a Document with descriptions that name the member
// and its position. Unless told otherwise, refuses an object in which a member occurs twice.
class Members {
public:
    [[nodiscard]] static Result<Members> of(Value value, Repeats repeats = Repeats::Refuse);

    [[nodiscard]] Result<std::string> required_string(std::string_view name) const;
    // The same for a member met while walking object().members(): no search by name.
    [[nodiscard]] Result<std::string> required_string(const Member& member) const;
    // Absent and null both give nothing.
    [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view name) const;
    [[nodiscard]] Result<std::uint64_t> required_u64(std::string_view name) const;
    [[nodiscard]] Result<std::optional<std::uint64_t>> optional_u64(std::string_view name) const;
    // The object-valued member, itself checked for repeated members unless told otherwise.
    [[nodiscard]] Result<Members> required_object(std::string_view name,
                                                  Repeats repeats = Repeats::Refuse) const;
    // The same for a member met while walking object().members(): no search by name.
    [[nodiscard]] Result<Members> required_object(const Member& member, Repeats repeats = Repeats::Refuse) const;
    // The number of elements of an array-valued member.
    [[nodiscard]] Result<std::size_t> required_array(std::string_view name) const;
    // The array-valued member itself, to walk its elements.
    [[nodiscard]] Result<Value> required_array_value(std::string_view name) const;

    // The member's value (its last occurrence), if it is there. A search through the
    // members: a decoder walking all of them takes each one's value as it comes.
    [[nodiscard]] std::optional<Value> find(std::string_view name) const { return object_.find(name); }
    [[nodiscard]] Value object() const { return object_; }

private:
    explicit Members(Value object) : object_(object) {}
    [[nodiscard]] Error missing(std::string_view name) const;
    [[nodiscard]] static Error wrong_type(std::string_view name, Value value, std::string_view expected);

    Value object_;
};

// "a string", "an object", "a negative integer", ... for descriptions.
[[nodiscard]] std::string_view kind_of(Kind kind);
[[nodiscard]] inline std::string_view kind_of(Value value) { return kind_of(value.kind()); }

// The descriptions of the member readers, for a decoder that reads with a Handler.
// `found` is the offending value; a missing member is placed where its object ends.
[[nodiscard]] Error not_an_object(const Token& found);
[[nodiscard]] Error duplicate_member(std::string_view name, Position after_name);
[[nodiscard]] Error missing_member(std::string_view name, Position object_end);
[[nodiscard]] Error wrong_type(std::string_view name, const Token& found, std::string_view expected);

} // namespace core::json
