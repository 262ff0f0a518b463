#pragma once

#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Strict JSON reading for the files and answers the program decodes, through nlohmann's SAX
// parser with a handler that builds the value itself: it refuses a repeated member and a
// nesting too deep the moment they arrive (a 10-million-deep text stops at level 65), and
// the text is searched for a NUL first. The value is nlohmann's, in text order, so a
// decoder reads it as usual; the Document also says where each value ended, for faults.
namespace core::json {

using Value = nlohmann::ordered_json;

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
// Where a text stands once its first `consumed` bytes have been read.
[[nodiscard]] Position position_in(std::string_view text, std::size_t consumed);

enum class Repeats {
    Refuse,   // a member named twice in one object is a fault, named where it repeats
    KeepLast, // the last value is kept, and the repeat is listed in Document::repeats()
};

struct Options {
    // One leading UTF-8 byte-order mark is skipped rather than refused. Only for the files
    // a user's or publisher's editor writes (config.json, manifest.json).
    bool byte_order_mark = false;
    Repeats repeats = Repeats::Refuse;
};

class Document {
public:
    struct Repeat {
        std::string member;
        Position position; // just after the repeated name
        std::string object; // the JSON pointer of its object: "" for the top one, "/a/0" inside a's first element
    };

    [[nodiscard]] const Value& root() const { return root_; }
    // Where `value`, a part of root(), ended in the text: for a string, object or array its
    // last character; a number ends where the character after it is read. Found by reading
    // the text again, as only a fault needs it.
    [[nodiscard]] Position position_of(const Value& value) const;
    // With Repeats::KeepLast, every repeated member in text order.
    [[nodiscard]] const std::vector<Repeat>& repeats() const { return repeats_; }

private:
    friend Result<Document> parse(std::string_view text, Options options);
    std::string_view text_; // what the parser read (without a skipped byte-order mark)
    std::size_t skipped_ = 0;
    Value root_;
    std::vector<Repeat> repeats_;
};

// Parses one JSON value with nothing but white space after it. Invalid UTF-8, lone
// surrogate escapes, a NUL anywhere, a number beyond the range of a double, nesting deeper
// than k_max_depth, a byte-order mark (unless allowed), a repeated member (unless kept) and
// every syntax fault fail with a description that names the line and column ("parse error
// at line L, column C: ...", and for the nesting the innermost member). The Document refers
// to `text` for positions: the text must outlive it.
[[nodiscard]] Result<Document> parse(std::string_view text, Options options = {});

// "a string", "an object", "a negative integer", ... for descriptions.
[[nodiscard]] std::string_view kind_of(const Value& value);

// Reads the members of one object of a Document with descriptions that name the member and
// where it is.
class Members {
public:
    [[nodiscard]] static Result<Members> of(const Document& document, const Value& value);

    [[nodiscard]] Result<std::string> required_string(std::string_view name) const;
    // Absent and null both give nothing.
    [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view name) const;
    [[nodiscard]] Result<std::uint64_t> required_u64(std::string_view name) const;
    [[nodiscard]] Result<std::optional<std::uint64_t>> optional_u64(std::string_view name) const;
    [[nodiscard]] Result<Members> required_object(std::string_view name) const;
    // The array-valued member, to walk its elements.
    [[nodiscard]] Result<const Value*> required_array(std::string_view name) const;

    // The member's value, if it is there (a search through the members).
    [[nodiscard]] const Value* find(std::string_view name) const;
    [[nodiscard]] const Value& object() const { return *object_; }
    [[nodiscard]] const Document& document() const { return *document_; }

    // The descriptions the readers give, for a decoder that checks a value itself.
    [[nodiscard]] Error wrong_type(std::string_view name, const Value& found, std::string_view expected) const;
    [[nodiscard]] Error missing(std::string_view name) const;

private:
    Members(const Document& document, const Value& object) : document_(&document), object_(&object) {}

    const Document* document_;
    const Value* object_;
};

// Takes the pieces of a text, in order (platform::ContentSink has this form).
using Sink = std::function<Result<>(std::string_view piece)>;

// Hands `value` to `sink` as value.dump(indent) spells it (indent >= 1, strict about
// UTF-8), piece by piece as nlohmann writes it, so that a large document is never held as
// text beside its value. A string that is not UTF-8 fails with "text contains invalid UTF-8
// characters" after what came before it went out; so does the first failure of the sink,
// which ends the writing.
[[nodiscard]] Result<> write(const Value& value, int indent, const Sink& sink);

// The value as a non-negative 64-bit integer, if it is one.
[[nodiscard]] std::optional<std::uint64_t> u64(const Value& value);

} // namespace core::json
