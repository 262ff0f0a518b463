#pragma once

#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Strict JSON reading for the files and answers the program decodes: a member that occurs
// twice is remembered (the usual DOM silently keeps the last one), and every value keeps
// the line and column where it ended, so a decoder can say where a fault is.
namespace core::json {

using Pointer = nlohmann::json::json_pointer;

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

class Document {
public:
    Document() = default;
    // Moves only: the member names kept on the side point into the DOM's own keys.
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    [[nodiscard]] const nlohmann::json& root() const { return root_; }

    // Where the value at `pointer` ended in the text (for an object, its closing brace).
    // Costs the pointer's length and a search per object on the way, never a walk of the
    // document.
    [[nodiscard]] Position position_of(const Pointer& pointer) const;

    struct Duplicate {
        std::string member;
        Position position;
    };
    // Every repeat of a member in the object at `pointer`, in text order. The object
    // itself holds the last occurrence of each name.
    [[nodiscard]] std::span<const Duplicate> duplicates_in(const Pointer& pointer) const;

private:
    friend class Builder;

    static constexpr std::uint32_t k_no_container = 0xFFFFFFFF;

    // Every value of the text, in the order the values start.
    struct Node {
        Position end;
        std::uint32_t container = k_no_container; // index into containers_
    };
    struct Member {
        std::string_view name; // the key inside the DOM's object, which never moves
        std::uint32_t node;
    };
    // What an object or array holds, by node. Objects list their members sorted by name,
    // one per name (the last occurrence), so a lookup is a binary search.
    struct Container {
        bool is_object = false;
        std::vector<std::uint32_t> items;
        std::vector<Member> members;
        std::vector<Duplicate> duplicates;
    };

    // The node at `pointer`, if there is one.
    [[nodiscard]] std::optional<std::uint32_t> node_at(const Pointer& pointer) const;

    nlohmann::json root_;
    std::vector<Node> nodes_;
    std::vector<Container> containers_;
};

// Parses one JSON value with nothing but white space after it. Invalid UTF-8, lone
// surrogate escapes, a NUL anywhere, nesting deeper than k_max_depth and every syntax
// fault fail with a description that names the line and column (and, for the nesting,
// the innermost member). Time and memory grow linearly with the text.
[[nodiscard]] Result<Document> parse(std::string_view text);

enum class Repeats { Refuse, Allow };

// Reads the members of one object of a Document with descriptions that name the member
// and its position. Unless told otherwise, refuses an object in which a member occurs twice.
class Members {
public:
    [[nodiscard]] static Result<Members> of(const Document& document, Pointer pointer,
                                            Repeats repeats = Repeats::Refuse);

    [[nodiscard]] Result<std::string> required_string(std::string_view name) const;
    // Absent and null both give nothing.
    [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view name) const;
    [[nodiscard]] Result<std::uint64_t> required_u64(std::string_view name) const;
    [[nodiscard]] Result<std::optional<std::uint64_t>> optional_u64(std::string_view name) const;
    // The object-valued member, itself checked for repeated members unless told otherwise.
    [[nodiscard]] Result<Members> required_object(std::string_view name,
                                                  Repeats repeats = Repeats::Refuse) const;
    // The number of elements of an array-valued member.
    [[nodiscard]] Result<std::size_t> required_array(std::string_view name) const;

    [[nodiscard]] const nlohmann::json& value() const { return *value_; }
    [[nodiscard]] const Pointer& pointer() const { return pointer_; }
    [[nodiscard]] const Document& document() const { return *document_; }

private:
    Members(const Document& document, Pointer pointer, const nlohmann::json& value)
        : document_(&document), pointer_(std::move(pointer)), value_(&value)
    {
    }
    [[nodiscard]] const nlohmann::json* find(std::string_view name) const;
    [[nodiscard]] Error missing(std::string_view name) const;
    [[nodiscard]] Error wrong_type(std::string_view name, std::string_view expected) const;

    const Document* document_;
    Pointer pointer_;
    const nlohmann::json* value_;
};

// "a string", "an object", "a negative integer", ... for descriptions.
[[nodiscard]] std::string_view kind_of(const nlohmann::json& value);

} // namespace core::json
