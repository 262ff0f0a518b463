#include "ui/markdown.hpp"

#include "core/unicode.hpp"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace ui::markdown {

namespace {

// md4c hands entities over undecoded and exposes no table of its own; these are the ones
// release notes use. Numeric references are decoded in full; an unknown name stays as typed.
constexpr std::array<std::pair<std::string_view, char32_t>, 20> k_named_entities{{
    {"&amp;", U'&'},       {"&lt;", U'<'},       {"&gt;", U'>'},       {"&quot;", U'"'},
    {"&apos;", U'\''},     {"&nbsp;", 0xA0},     {"&copy;", 0xA9},     {"&reg;", 0xAE},
    {"&trade;", 0x2122},   {"&hellip;", 0x2026}, {"&mdash;", 0x2014},  {"&ndash;", 0x2013},
    {"&laquo;", 0xAB},     {"&raquo;", 0xBB},    {"&middot;", 0xB7},   {"&bull;", 0x2022},
    {"&larr;", 0x2190},    {"&rarr;", 0x2192},   {"&check;", 0x2713},  {"&times;", 0xD7},
}};

std::string decode_entity(std::string_view entity)
{
    std::string out;
    if (entity.size() > 3 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        std::uint32_t value = 0;
        bool valid = entity.back() == ';';
        for (std::size_t i = hex ? 3 : 2; valid && i + 1 < entity.size(); ++i) {
            const char c = entity[i];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0 || value > 0x10FFFF) valid = false;
            else value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        }
        // Zero, surrogates and values beyond Unicode stand for the replacement character,
        // as in HTML.
        if (!valid) return std::string(entity);
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = core::k_replacement_character;
        core::append_utf8(out, static_cast<char32_t>(value));
        return out;
    }
    for (const auto& [name, code_point] : k_named_entities)
        if (name == entity) {
            core::append_utf8(out, code_point);
            return out;
        }
    return std::string(entity);
}

struct ListLevel {
    bool ordered = false;
    unsigned next = 1;
};

class Builder {
public:
    std::vector<Block> blocks;

    int enter_block(MD_BLOCKTYPE type, void* detail)
    {
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE:
            close();
            ++quote_depth_;
            break;
        case MD_BLOCK_UL:
            close();
            lists_.push_back({false, 1});
            break;
        case MD_BLOCK_OL:
            close();
            lists_.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start});
            break;
        case MD_BLOCK_LI: {
            close();
            const auto& item = *static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            pending_marker_ = "\u2022";
            if (!lists_.empty() && lists_.back().ordered) pending_marker_ = std::to_string(lists_.back().next++) + ".";
            if (item.is_task) pending_marker_ = item.task_mark == ' ' ? "[ ]" : "[x]";
            break;
        }
        case MD_BLOCK_HR:
            open(BlockKind::Rule);
            close();
            break;
        case MD_BLOCK_H:
            open(BlockKind::Heading).heading_level = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            break;
        case MD_BLOCK_CODE: open(BlockKind::Code); break;
        case MD_BLOCK_HTML:
            open(BlockKind::Paragraph);
            in_html_block_ = true;
            break;
        case MD_BLOCK_P: open(BlockKind::Paragraph); break;
        case MD_BLOCK_TABLE:
            close();
            ++tables_;
            break;
        case MD_BLOCK_TBODY: close(); break;
        case MD_BLOCK_THEAD:
            close();
            in_table_head_ = true;
            break;
        case MD_BLOCK_TR: {
            Block& row = open(BlockKind::TableRow);
            row.header_row = in_table_head_;
            row.table = tables_;
            break;
        }
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (open_) {
                trim_cell_end();
                blocks.back().cells.push_back(blocks.back().spans.size());
                cell_start_ = true;
            }
            break;
        }
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type)
    {
        switch (type) {
        case MD_BLOCK_QUOTE:
            close();
            --quote_depth_;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            close();
            lists_.pop_back();
            break;
        case MD_BLOCK_THEAD: in_table_head_ = false; break;
        case MD_BLOCK_HTML:
            in_html_block_ = false;
            close();
            break;
        case MD_BLOCK_LI:
        case MD_BLOCK_H:
        case MD_BLOCK_CODE:
        case MD_BLOCK_P:
        case MD_BLOCK_TR: close(); break;
        default: break;
        }
        return 0;
    }

    int enter_span(MD_SPANTYPE type, void* detail)
    {
        switch (type) {
        case MD_SPAN_EM: ++italic_; break;
        case MD_SPAN_STRONG: ++bold_; break;
        case MD_SPAN_CODE: ++code_; break;
        case MD_SPAN_DEL: ++strike_; break;
        case MD_SPAN_A: {
            const MD_ATTRIBUTE& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
            links_.push_back(attribute_text(href));
            break;
        }
        // The alt text arrives as the image's content; it is shown as text.
        default: break;
        }
        return 0;
    }

    int leave_span(MD_SPANTYPE type)
    {
        switch (type) {
        case MD_SPAN_EM: --italic_; break;
        case MD_SPAN_STRONG: --bold_; break;
        case MD_SPAN_CODE: --code_; break;
        case MD_SPAN_DEL: --strike_; break;
        case MD_SPAN_A:
            if (!links_.empty()) links_.pop_back();
            break;
        default: break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, std::string_view value)
    {
        switch (type) {
        case MD_TEXT_NULLCHAR: append("\uFFFD"); break;
        case MD_TEXT_BR: append("\n"); break;
        case MD_TEXT_SOFTBR: append(current() && current()->kind == BlockKind::Code ? "\n" : " "); break;
        case MD_TEXT_ENTITY: append(decode_entity(value)); break;
        case MD_TEXT_HTML:
            if (in_html_block_) {
                // A block of HTML is shown as text, except comments (templates leave them).
                html_block_text_ += value;
            } else if (is_line_break_tag(value)) {
                append("\n");
            }
            break;
        case MD_TEXT_CODE:
            // Inside a code block every line comes with its "\n"; the last one is dropped
            // when the block closes.
            append(value);
            break;
        default: append(value); break;
        }
        return 0;
    }

    void finish() { close(); }

private:
    Block* current() { return open_ ? &blocks.back() : nullptr; }

    Block& open(BlockKind kind)
    {
        close();
        Block block;
        block.kind = kind;
        block.list_depth = static_cast<int>(lists_.size());
        block.quote_depth = quote_depth_;
        block.marker = std::exchange(pending_marker_, {});
        blocks.push_back(std::move(block));
        open_ = true;
        cell_start_ = false;
        return blocks.back();
    }

    void close()
    {
        if (!open_) return;
        open_ = false;
        Block& block = blocks.back();
        if (!html_block_text_.empty()) {
            std::string text = strip_comments(std::exchange(html_block_text_, {}));
            trim_line_ends(text);
            if (!text.empty()) block.spans.push_back({std::move(text), 0, {}});
        }
        if (block.kind == BlockKind::Code && !block.spans.empty()) trim_line_ends(block.spans.back().text);
        // Soft breaks at a block's end leave a space; a heading or paragraph that ends up
        // empty (an HTML comment, say) is dropped, unless it carries a list marker.
        if (!block.spans.empty()) {
            std::string& last = block.spans.back().text;
            while (!last.empty() && last.back() == ' ' && block.kind != BlockKind::Code) last.pop_back();
            if (last.empty()) block.spans.pop_back();
        }
        if (block.spans.empty() && block.marker.empty() && block.kind != BlockKind::Rule &&
            block.kind != BlockKind::Code && block.kind != BlockKind::TableRow)
            blocks.pop_back();
    }

    // Spaces that end the cell before the next one begins show nothing.
    void trim_cell_end()
    {
        Block& block = blocks.back();
        if (block.spans.empty() || (!block.cells.empty() && block.cells.back() == block.spans.size())) return;
        std::string& last = block.spans.back().text;
        while (!last.empty() && last.back() == ' ') last.pop_back();
        if (last.empty()) block.spans.pop_back();
    }

    void append(std::string_view value) { append(value, span_style(), links_.empty() ? std::string() : links_.back()); }

    void append(std::string_view value, unsigned span_style, const std::string& link)
    {
        if (value.empty()) return;
        // Text between blocks (a tight list item's) opens a paragraph of its own.
        if (!open_) open(BlockKind::Paragraph);
        Block& block = blocks.back();
        // A line break or space at the start of a paragraph or of a cell shows nothing.
        if ((block.spans.empty() || cell_start_) && block.kind != BlockKind::Code && (value == "\n" || value == " "))
            return;
        // A cell's text never joins the cell's before it.
        if (!cell_start_ && !block.spans.empty() && block.spans.back().style == span_style &&
            block.spans.back().link == link) {
            block.spans.back().text += value;
            return;
        }
        cell_start_ = false;
        block.spans.push_back({std::string(value), span_style, link});
    }

    [[nodiscard]] unsigned span_style() const
    {
        unsigned result = 0;
        if (bold_ > 0 || (open_ && blocks.back().header_row)) result |= style::bold;
        if (italic_ > 0) result |= style::italic;
        if (code_ > 0 || (open_ && blocks.back().kind == BlockKind::Code)) result |= style::code;
        if (strike_ > 0) result |= style::strike;
        return result;
    }

    static std::string attribute_text(const MD_ATTRIBUTE& attribute)
    {
        std::string out;
        for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
            const std::string_view part(attribute.text + attribute.substr_offsets[i],
                                        attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
            if (attribute.substr_types[i] == MD_TEXT_ENTITY) out += decode_entity(part);
            else if (attribute.substr_types[i] == MD_TEXT_NULLCHAR) out += "\uFFFD";
            else out += part;
        }
        return out;
    }

    static bool is_line_break_tag(std::string_view tag)
    {
        std::string lower;
        for (const char c : tag)
            if (c != ' ') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return lower == "<br>" || lower == "<br/>";
    }

    static std::string strip_comments(std::string text)
    {
        for (std::size_t start = text.find("<!--"); start != std::string::npos; start = text.find("<!--", start)) {
            const std::size_t end = text.find("-->", start + 4);
            text.erase(start, end == std::string::npos ? std::string::npos : end + 3 - start);
        }
        return text;
    }

    static void trim_line_ends(std::string& text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    }

    std::vector<ListLevel> lists_;
    std::vector<std::string> links_;
    std::string pending_marker_;
    std::string html_block_text_;
    int quote_depth_ = 0;
    int bold_ = 0, italic_ = 0, code_ = 0, strike_ = 0;
    bool open_ = false;
    bool in_table_head_ = false;
    bool cell_start_ = false; // a cell just began: its first text opens a span of its own
    int tables_ = 0;
    bool in_html_block_ = false;
};

Builder& builder_of(void* userdata) { return *static_cast<Builder*>(userdata); }

} // namespace

std::vector<Block> parse(std::string_view text)
{
    Builder builder;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* userdata) {
        return builder_of(userdata).enter_block(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* userdata) { return builder_of(userdata).leave_block(type); };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* userdata) {
        return builder_of(userdata).enter_span(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* userdata) { return builder_of(userdata).leave_span(type); };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* value, MD_SIZE size, void* userdata) {
        return builder_of(userdata).text(type, std::string_view(value, size));
    };
    // md4c takes a 32-bit size; notes beyond that are cut (GitHub allows 125,000 characters).
    const auto size = static_cast<MD_SIZE>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
    if (md_parse(text.data(), size, &parser, &builder) != 0) {
        // Only a callback can stop the parser, and none does; keep what was built.
    }
    builder.finish();
    return std::move(builder.blocks);
}

std::string plain_text(const Block& block)
{
    std::string text;
    for (std::size_t i = 0; i < block.spans.size(); ++i) {
        if (i > 0 && std::find(block.cells.begin(), block.cells.end(), i) != block.cells.end()) text += " | ";
        text += block.spans[i].text;
    }
    return text;
}

} // namespace ui::markdown
