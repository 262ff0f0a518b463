#include "ui/markdown_view.hpp"

#include "core/unicode.hpp"
#include "theme/imgui_text.hpp"
#include "theme/theme.hpp"
#include "ui/layout.hpp"
#include "ui/text.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

using markdown::Block;
using markdown::BlockKind;
using markdown::Span;
using theme::Family;
namespace palette = theme::palette;
namespace style = markdown::style;

constexpr float k_body_size = 13.0f;
constexpr float k_code_size = 12.5f;
constexpr float k_paragraph_gap = 8.0f;
constexpr float k_heading_gap = 14.0f; // above a heading that follows other text
constexpr float k_row_gap = 4.0f;      // between list items and table rows
constexpr float k_list_indent = 22.0f;
constexpr float k_quote_indent = 16.0f;
constexpr float k_code_padding = 8.0f;
constexpr float k_marker_gap = 6.0f;
// How far italic text leans: horizontal shift per point of height. The fonts have no
// italic faces, so emphasis is the regular face slanted.
constexpr float k_slant = 0.2f;

struct FontChoice {
    Family family;
    float size;
};

float heading_size(int level)
{
    if (level <= 1) return 20.0f;
    if (level == 2) return 17.0f;
    return 15.0f;
}

FontChoice font_of(const Block& block, const Span& span)
{
    if (span.style & style::code) return {Family::Monospace, k_code_size};
    if (block.kind == BlockKind::Heading) return {Family::UiBold, heading_size(block.heading_level)};
    if (span.style & style::bold) return {Family::UiBold, k_body_size};
    return {Family::Proportional, k_body_size};
}

// The width of `text` without ImGui's rounding up to whole points, which would add up over
// the words of a line and open gaps before the next piece.
float width_of(FontChoice font, std::string_view text)
{
    theme::push_font(font.family, font.size);
    const float width = theme::calc_text_size_unrounded(text).x;
    theme::pop_font();
    return width;
}

// A run of text placed on a line.
struct Piece {
    std::string text;
    FontChoice font;
    theme::Rgb colour;
    unsigned style = 0;
    const std::string* link = nullptr; // openable links only
    float x = 0.0f;
    ImVec2 size;
};

struct Line {
    std::vector<Piece> pieces;
    float height = 0.0f;
};

class LineBreaker {
public:
    LineBreaker(float width, bool keep_spaces) : width_(std::max(width, 1.0f)), keep_spaces_(keep_spaces) {}

    void add(std::string_view atom, const Piece& look)
    {
        if (atom == "\n") {
            new_line(look.font);
            return;
        }
        const bool space = atom == " ";
        if (space && !keep_spaces_ && line().pieces.empty()) return;
        const float width = width_of(look.font, atom);
        if (!space && x_ + width > width_ && !line().pieces.empty()) {
            new_line(look.font);
            // A space that ended the previous line is not carried over.
        }
        if (!space && width > width_) {
            add_characters(atom, look);
            return;
        }
        place(atom, look, width);
    }

    std::vector<Line> finish()
    {
        for (Line& line : lines_) {
            // Trailing spaces would only widen an underline.
            while (!line.pieces.empty() && line.pieces.back().text == " " && !keep_spaces_) line.pieces.pop_back();
        }
        return std::move(lines_);
    }

private:
    Line& line()
    {
        if (lines_.empty()) lines_.emplace_back();
        return lines_.back();
    }

    void new_line(FontChoice font)
    {
        Line& current = line();
        if (current.height == 0.0f) current.height = text_size(font.family, font.size, "A").y;
        lines_.emplace_back();
        x_ = 0.0f;
    }

    void place(std::string_view atom, const Piece& look, float width)
    {
        Line& current = line();
        const ImVec2 size{width, text_size(look.font.family, look.font.size, "A").y};
        // Consecutive atoms of the same look become one piece.
        if (!current.pieces.empty()) {
            Piece& last = current.pieces.back();
            if (last.font.family == look.font.family && last.font.size == look.font.size &&
                last.style == look.style && last.link == look.link && last.colour.r == look.colour.r &&
                last.colour.g == look.colour.g && last.colour.b == look.colour.b) {
                last.text += atom;
                last.size.x += width;
                x_ += width;
                return;
            }
        }
        Piece piece = look;
        piece.text = std::string(atom);
        piece.x = x_;
        piece.size = size;
        current.pieces.push_back(std::move(piece));
        current.height = std::max(current.height, size.y);
        x_ += width;
    }

    // A word longer than the whole line is broken between characters.
    void add_characters(std::string_view word, const Piece& look)
    {
        while (!word.empty()) {
            const std::size_t length = std::max<std::size_t>(1, core::decode_utf8(word).length);
            const std::string_view character = word.substr(0, length);
            const float width = width_of(look.font, character);
            if (x_ + width > width_ && !line().pieces.empty()) new_line(look.font);
            place(character, look, width);
            word.remove_prefix(length);
        }
    }

    std::vector<Line> lines_;
    float width_;
    float x_ = 0.0f;
    bool keep_spaces_;
};

theme::Rgb colour_of(const Block& block, const Span& span, bool openable_link)
{
    if (openable_link) return palette::accent;
    if (span.style & style::faint) return palette::dim_text;
    if (block.kind == BlockKind::Heading || (span.style & style::code)) return palette::text;
    return palette::status_text;
}

float left_of(const Block& block)
{
    return static_cast<float>(block.quote_depth) * k_quote_indent + static_cast<float>(block.list_depth) * k_list_indent;
}

float gap_before(const Block* previous, const Block& block)
{
    if (!previous) return 0.0f;
    if (block.kind == BlockKind::Heading) return k_heading_gap;
    const bool both_rows = previous->kind == BlockKind::TableRow && block.kind == BlockKind::TableRow;
    const bool both_items = previous->list_depth > 0 && block.list_depth > 0;
    return both_rows || both_items ? k_row_gap : k_paragraph_gap;
}

// Paints `piece` with its top-left corner at `at`; returns nothing. Italic pieces are
// slanted about their baseline.
void paint_piece(ImDrawList& draw_list, const Piece& piece, ImVec2 at)
{
    const ImVec2 min{theme::snap_to_pixel(at.x), theme::snap_to_pixel(at.y)};
    const ImVec2 max{min.x + piece.size.x, min.y + piece.size.y};
    if ((piece.style & style::code) && piece.text != " ")
        draw_list.AddRectFilled({min.x - 2.0f, min.y}, {max.x + 2.0f, max.y}, theme::packed(palette::raised), 4.0f);
    const int first_vertex = draw_list.VtxBuffer.Size;
    text_at(draw_list, min, piece.font.family, piece.font.size, piece.colour, piece.text);
    if (piece.style & style::italic) {
        const float baseline = min.y + piece.size.y * 0.8f;
        for (int i = first_vertex; i < draw_list.VtxBuffer.Size; ++i)
            draw_list.VtxBuffer[i].pos.x += (baseline - draw_list.VtxBuffer[i].pos.y) * k_slant;
    }
    if (piece.style & style::strike) {
        const float y = std::round((min.y + max.y) / 2.0f) + 0.5f;
        draw_list.AddLine({min.x, y}, {max.x, y}, theme::packed(piece.colour), 1.0f);
    }
    if (piece.link) {
        const float y = max.y - 1.0f;
        draw_list.AddLine({min.x, y}, {max.x, y}, theme::packed(piece.colour, 160), 1.0f);
    }
}

// Where the cells of a table's columns start and how wide each is: as wide as its widest
// cell where the table fits, else shares of the width in proportion to those.
struct Columns {
    std::vector<float> x;
    std::vector<float> width;
};
constexpr float k_column_gap = 16.0f;

float natural_width(const Block& block, std::size_t first, std::size_t last)
{
    float widest = 0.0f;
    float line = 0.0f;
    for (std::size_t i = first; i < last; ++i) {
        const Span& span = block.spans[i];
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = span.text.find('\n', start);
            line += width_of(font_of(block, span), std::string_view(span.text).substr(start, end - start));
            if (end == std::string::npos) break;
            widest = std::max(widest, line);
            line = 0.0f;
            start = end + 1;
        }
    }
    return std::max(widest, line);
}

// The span range of cell `cell` of a table row.
std::pair<std::size_t, std::size_t> cell_range(const Block& row, std::size_t cell)
{
    const std::size_t first = std::min(row.cells[cell], row.spans.size());
    const std::size_t last = cell + 1 < row.cells.size() ? std::min(row.cells[cell + 1], row.spans.size()) : row.spans.size();
    return {first, std::max(first, last)};
}

Columns columns_of(const std::vector<Block>& blocks, int table, float width)
{
    std::vector<float> natural;
    for (const Block& row : blocks) {
        if (row.kind != BlockKind::TableRow || row.table != table) continue;
        if (natural.size() < row.cells.size()) natural.resize(row.cells.size(), 0.0f);
        for (std::size_t cell = 0; cell < row.cells.size(); ++cell) {
            const auto [first, last] = cell_range(row, cell);
            natural[cell] = std::max(natural[cell], natural_width(row, first, last));
        }
    }
    Columns columns;
    if (natural.empty()) return columns;
    const float gaps = k_column_gap * static_cast<float>(natural.size() - 1);
    float total = 0.0f;
    for (const float w : natural) total += std::max(w, 1.0f);
    const float room = std::max(1.0f, width - gaps);
    float x = 0.0f;
    for (const float w : natural) {
        const float share = total <= room ? std::max(w, 1.0f) : room * std::max(w, 1.0f) / total;
        columns.x.push_back(x);
        columns.width.push_back(std::max(share, 1.0f));
        x += share + k_column_gap;
    }
    return columns;
}

} // namespace

std::optional<std::string> draw_markdown(const std::vector<markdown::Block>& blocks, float width,
                                         bool (*openable)(std::string_view target))
{
    std::optional<std::string> pressed;
    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    float y = origin.y;
    int link_id = 0;
    const Block* previous = nullptr;
    // The columns of the table being drawn, worked out at its first row.
    int columns_table = 0;
    Columns columns;

    // Breaks spans [first, last) of `block` into lines `line_width` wide; link targets go to
    // `targets` (one per span of the block), which must outlive the lines.
    const auto lay_out = [&](const Block& block, std::size_t first, std::size_t last, float line_width,
                             std::vector<std::string>& targets) {
        LineBreaker breaker(line_width, block.kind == BlockKind::Code);
        for (std::size_t i = first; i < last; ++i) {
            const Span& span = block.spans[i];
            Piece look;
            look.font = font_of(block, span);
            look.style = span.style;
            if (!span.link.empty()) {
                targets[i] = span.link;
                if (openable(targets[i])) look.link = &targets[i];
            }
            look.colour = colour_of(block, span, look.link != nullptr);
            for (const std::string_view atom : atoms_of(span.text)) breaker.add(atom, look);
        }
        return breaker.finish();
    };
    // Paints `lines` from `top_left`, each link a control of its own.
    const auto paint_lines = [&](const std::vector<Line>& lines, ImVec2 top_left) {
        float line_top = top_left.y;
        for (const Line& line : lines) {
            for (const Piece& piece : line.pieces) {
                // Pieces of one line share its bottom: smaller code text sits on the line.
                const ImVec2 at{top_left.x + piece.x, line_top + line.height - piece.size.y};
                paint_piece(draw_list, piece, at);
                if (!piece.link) continue;
                ImGui::SetCursorScreenPos(at);
                ImGui::PushID(link_id++);
                bool clicked = ImGui::InvisibleButton("link", {std::max(piece.size.x, 1.0f), piece.size.y});
                const bool hovered = ImGui::IsItemHovered();
                if (theme::focusable_item(3.0f) || clicked) pressed = *piece.link;
                if (hovered) {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                    theme::push_popup_style();
                    ImGui::BeginTooltip();
                    theme::pop_popup_style();
                    theme::text_unformatted(*piece.link);
                    ImGui::EndTooltip();
                }
                ImGui::PopID();
            }
            line_top += line.height;
        }
    };
    const auto height_of = [](const std::vector<Line>& lines) {
        float height = 0.0f;
        for (const Line& line : lines) height += line.height;
        return height;
    };

    for (const Block& block : blocks) {
        const float gap = gap_before(previous, block);
        const float top = y + gap;
        const float left = origin.x + left_of(block);
        const bool code_block = block.kind == BlockKind::Code;
        const float padding = code_block ? k_code_padding : 0.0f;
        const float inner_width = std::max(1.0f, origin.x + width - left - 2.0f * padding);
        float height = 0.0f;

        if (block.kind == BlockKind::Rule) {
            height = 9.0f;
            const float line_y = std::round(top + height / 2.0f) + 0.5f;
            draw_list.AddLine({left, line_y}, {origin.x + width, line_y}, theme::packed(palette::border), 1.0f);
        } else if (block.kind == BlockKind::TableRow) {
            // Cells side by side, lined up with the other rows of the table.
            if (columns_table != block.table) {
                columns = columns_of(blocks, block.table, inner_width);
                columns_table = block.table;
            }
            std::vector<std::string> block_targets(block.spans.size());
            for (std::size_t cell = 0; cell < block.cells.size() && cell < columns.x.size(); ++cell) {
                const auto [first, last] = cell_range(block, cell);
                const std::vector<Line> lines = lay_out(block, first, last, columns.width[cell], block_targets);
                paint_lines(lines, {left + columns.x[cell], top});
                height = std::max(height, height_of(lines));
            }
            if (block.header_row) {
                const float line_y = std::round(top + height + k_row_gap / 2.0f) + 0.5f;
                draw_list.AddLine({left, line_y}, {origin.x + width, line_y}, theme::packed(palette::border), 1.0f);
            }
        } else {
            // Link targets live as long as this frame's blocks; pieces point at them.
            std::vector<std::string> block_targets(block.spans.size());
            const std::vector<Line> lines = lay_out(block, 0, block.spans.size(), inner_width, block_targets);
            height = height_of(lines) + 2.0f * padding;

            if (code_block)
                draw_list.AddRectFilled({left, top}, {origin.x + width, top + height}, theme::packed(palette::raised),
                                        6.0f);
            if (!block.marker.empty() && !lines.empty()) {
                const ImVec2 marker_size = text_size(Family::Proportional, k_body_size, block.marker);
                const float first_height = lines.front().height;
                text_at(draw_list,
                        {left - marker_size.x - k_marker_gap, top + padding + (first_height - marker_size.y) / 2.0f},
                        Family::Proportional, k_body_size, palette::secondary_text, block.marker);
            }
            paint_lines(lines, {left + padding, top + padding});
        }

        // Quote bars, joined with the previous block's where it is quoted as deeply.
        for (int level = 0; level < block.quote_depth; ++level) {
            const float bar_x = origin.x + static_cast<float>(level) * k_quote_indent + 2.0f;
            const float bar_top = previous && previous->quote_depth > level ? y : top;
            draw_list.AddRectFilled({bar_x, bar_top}, {bar_x + 3.0f, top + height}, theme::packed(palette::hovered_border),
                                    1.5f);
        }
        y = top + height;
        previous = &block;
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({std::max(width, 1.0f), std::max(y - origin.y, 1.0f)});
    return pressed;
}

} // namespace ui
