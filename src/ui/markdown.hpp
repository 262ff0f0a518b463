#pragma once

#include <string>
#include <string_view>
#include <vector>

// Release notes as GitHub writes them (its Markdown dialect: tables, strikethrough, task
// lists, bare links), turned into blocks of styled text that the release notes view draws.
// No toolkit here, so the tests read the result directly.
namespace ui::markdown {

// How a piece of text is drawn; a bit set.
namespace style {
inline constexpr unsigned bold = 1;
inline constexpr unsigned italic = 2;
inline constexpr unsigned code = 4;
inline constexpr unsigned strike = 8;
// Marks that are not the author's text.
inline constexpr unsigned faint = 16;
} // namespace style

struct Span {
    std::string text;
    unsigned style = 0;
    // The link's target when the text is (inside) a link, else empty. Images are their alt
    // text, without a link of their own.
    std::string link;

    friend bool operator==(const Span&, const Span&) = default;
};

enum class BlockKind {
    Paragraph,
    Heading,
    // Preformatted: its text keeps its line breaks and spaces.
    Code,
    Rule,
    // One table row; `cells` says where each cell's spans start.
    TableRow,
};

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    int heading_level = 0; // 1 to 6 for headings
    int list_depth = 0;    // how many lists enclose the block
    int quote_depth = 0;   // how many block quotes enclose it
    // "•", "3.", "[x]"... for the first block of a list item; empty otherwise.
    std::string marker;
    bool header_row = false;
    // For a table row: the index in `spans` where each of its cells starts (a cell whose
    // start is the next one's, or the end, is empty), and which table of the text it
    // belongs to, counted from 1, so that the view lines up the columns of one table.
    std::vector<std::size_t> cells;
    int table = 0;
    // Adjacent text of the same style and link is one span; "\n" inside a span is a hard
    // line break.
    std::vector<Span> spans;
};

// Parses `text` (never fails: whatever is not Markdown is text). Raw HTML tags are left
// out, except that <br> breaks the line; HTML comments vanish; entities are decoded.
[[nodiscard]] std::vector<Block> parse(std::string_view text);

// The text of a block's spans, joined (a table row's cells with " | " between them), for
// measuring and tests.
[[nodiscard]] std::string plain_text(const Block& block);

} // namespace ui::markdown
