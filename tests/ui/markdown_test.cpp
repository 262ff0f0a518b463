/*
 * Feeds Markdown snippets to the parser and compares the resulting blocks with a compact text
 * form. The helper flattens each block into one line holding its kind, depths, marker, cells and
 * styled spans, so a wrong split, style bit or link shows up as a plain string difference. Most
 * input goes through one table of named cases. A separate test covers text with an embedded NUL,
 * which a C string in that table could not carry, and checks the plain text of the blocks.
 */
#include "ui/markdown.hpp"

#include <gtest/gtest.h>

namespace {

using ui::markdown::Block;
using ui::markdown::BlockKind;
using ui::markdown::Span;
namespace style = ui::markdown::style;

// A compact picture of the blocks: kind, depths and marker, then the spans with their
// style bits and links; one block a line.
std::string describe(const std::vector<Block>& blocks)
{
    std::string out;
    for (const Block& block : blocks) {
        switch (block.kind) {
        case BlockKind::Paragraph: out += "P"; break;
        case BlockKind::Heading:
            out += 'H';
            out += std::to_string(block.heading_level);
            break;
        case BlockKind::Code: out += "CODE"; break;
        case BlockKind::Rule: out += "HR"; break;
        case BlockKind::TableRow: out += block.header_row ? "TH" : "TR"; break;
        }
        // Depths of zero and empty markers are left out, so a plain paragraph is just "P". The
        // second paragraph of a loose list item reads "P list1" with no marker, which tells it
        // apart from the start of a new item.
        if (block.list_depth > 0) out += " list" + std::to_string(block.list_depth);
        if (block.quote_depth > 0) out += " quote" + std::to_string(block.quote_depth);
        if (!block.marker.empty()) out += " [" + block.marker + "]";
        if (block.kind == BlockKind::TableRow) out += " table" + std::to_string(block.table);
        // An empty cell has the same start index as the cell after it, so several entries can
        // match one span. For the row with "a", nothing and "`c` d", the starts are 0, 1 and 1 and
        // the spans are 'a', 'c' and ' d', which prints "| 'a' | | c'c' ' d'".
        for (std::size_t i = 0; i < block.spans.size(); ++i) {
            const Span& span = block.spans[i];
            // A table row's cells each start with "|" (an empty one is a "|" alone).
            for (const std::size_t start : block.cells)
                if (start == i) out += " |";
            out += " ";
            // The style letters come in a fixed order, so text that is both bold and italic reads
            // "bi" however the markup was nested. The quotes put round the text below make leading
            // and trailing spaces visible in a mismatch.
            if (span.style & style::bold) out += "b";
            if (span.style & style::italic) out += "i";
            if (span.style & style::code) out += "c";
            if (span.style & style::strike) out += "s";
            if (span.style & style::faint) out += "f";
            out += "'" + span.text + "'";
            if (!span.link.empty()) out += "->" + span.link;
        }
        // Empty cells at the end of a row start past the last span, so the loop above never meets
        // them. They are added here, or a row with blank last columns would look shorter than it
        // is.
        for (const std::size_t start : block.cells)
            if (start >= block.spans.size()) out += " |";
        out += "\n";
    }
    return out;
}

TEST(Markdown, ReleaseNotesBecomeStyledBlocks)
{
    struct Case {
        const char* name;
        const char* markdown;
        const char* blocks;
    };
    // Newlines inside the quotes of an expected string belong to the span's text, while the
    // newline after the closing quote ends the block. Header cells are expected in bold although
    // the source has no asterisks.
    const Case cases[] = {
        {"headings and emphasis", "## What's new\n\nA **bold** and *soft* and ~~old~~ word.\n",
         "H2 'What's new'\nP 'A ' b'bold' ' and ' i'soft' ' and ' s'old' ' word.'\n"},
        {"nested emphasis and code spans", "***both*** and `x < y`\n", "P bi'both' ' and ' c'x < y'\n"},
        {"soft breaks join lines, hard breaks stay", "one\ntwo  \nthree\\\nfour\n", "P 'one two\nthree\nfour'\n"},
        {"a tight list with a nested ordered list",
         "- first\n- second\n  1. one\n  2. two\n- fifth\n",
         "P list1 [•] 'first'\nP list1 [•] 'second'\nP list2 [1.] 'one'\nP list2 [2.] 'two'\nP list1 [•] 'fifth'\n"},
        {"an ordered list keeps its first number", "3. three\n4. four\n", "P list1 [3.] 'three'\nP list1 [4.] 'four'\n"},
        {"a list that would interrupt a paragraph at 3 is text", "- second\n  3. three\n",
         "P list1 [•] 'second 3. three'\n"},
        {"a loose list item with two paragraphs", "1. intro\n\n   more\n2. next\n",
         "P list1 [1.] 'intro'\nP list1 'more'\nP list1 [2.] 'next'\n"},
        {"task lists", "- [x] done\n- [ ] to do\n", "P list1 [[x]] 'done'\nP list1 [[ ]] 'to do'\n"},
        {"block quotes nest", "> said\n>\n> > inner\n", "P quote1 'said'\nP quote2 'inner'\n"},
        {"fenced code keeps its lines and spaces", "```cpp\nint  x;\n  y();\n```\n",
         "CODE c'int  x;\n  y();'\n"},
        {"links, autolinks and images", "[PR #12](https://github.com/o/r/pull/12), <https://a.org> ![the logo](logo.png)\n",
         "P 'PR #12'->https://github.com/o/r/pull/12 ', ' 'https://a.org'->https://a.org ' the logo'\n"},
        // GitHub links a bare www address with http:, which is not opened.
        {"a bare www address", "see www.example.org now\n",
         "P 'see ' 'www.example.org'->http://www.example.org ' now'\n"},
        {"a bold link", "**[docs](https://d.org)**\n", "P b'docs'->https://d.org\n"},
        {"tables are rows of cells", "| Name | Size |\n|---|--:|\n| a | 1 |\n| **b** | 22 |\n",
         "TH table1 | b'Name' | b'Size'\nTR table1 | 'a' | '1'\nTR table1 | b'b' | '22'\n"},
        // Cells of one style stay apart; an empty cell is kept, so the columns still line up;
        // a second table is told apart from the first.
        {"cells never merge, empty ones stay", "| x | y | z |\n|---|---|---|\n| a |  | `c` d |\n\ntext\n\n| q |\n|---|\n",
         "TH table1 | b'x' | b'y' | b'z'\nTR table1 | 'a' | | c'c' ' d'\nP 'text'\nTH table2 | b'q'\n"},
        {"a rule", "above\n\n---\n\nbelow\n", "P 'above'\nHR\nP 'below'\n"},
        {"entities are decoded", "&amp; &lt;tag&gt; &#233; &#x1F600; &copy; &bogus; &#0;\n",
         "P '& <tag> é 😀 © &bogus; �'\n"},
        {"HTML comments vanish, tags go, <br> breaks", "<!-- template -->\n\nline<br>next <b>bold</b>\n",
         "P 'line\nnext bold'\n"},
        {"an HTML block shows its text", "<details>\n<summary>More</summary>\n</details>\n",
         "P '<details>\n<summary>More</summary>\n</details>'\n"},
        {"markup characters that are not markup stay", "2 * 3 * 4 and a_b_c and # not a heading\n",
         "P '2 * 3 * 4 and a_b_c and # not a heading'\n"},
        {"no Markdown at all", "Fixed a crash.", "P 'Fixed a crash.'\n"},
        {"only blank lines", "\n\n  \n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(ui::markdown::parse(c.markdown)), c.blocks);
    }
}

TEST(Markdown, ANulCharacterAndUnbalancedMarkupDoNotStopTheText)
{
    // The explicit length of 19 is needed because the constructor taking a plain C string would
    // stop at the NUL after one character. It counts 10 characters up to "open", two newlines and
    // the 7 of "[link](", so it must change with the literal.
    const std::string text("a\0b **open\n\n[link](", 19);
    const auto blocks = ui::markdown::parse(text);
    // Stops the test here if the count is wrong, as the next lines index both blocks.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(ui::markdown::plain_text(blocks[0]), "a\uFFFDb **open");
    EXPECT_EQ(ui::markdown::plain_text(blocks[1]), "[link](");
}

} // namespace
