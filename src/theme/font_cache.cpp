#include "theme/font_cache.hpp"

#include "platform/sha256.hpp"

#include <imgui.h>

#include <array>
#include <cmath>
#include <cstring>

namespace theme::font_cache {

namespace {

constexpr std::array<char, 8> k_magic{'V', 'E', 'U', 'A', 'T', 'L', 'A', 'S'};
// Larger than any atlas this program bakes (about 4096 × 2048 at twice the scale); a bigger
// number in a file is damage, not an atlas.
constexpr std::uint32_t k_max_side = 16384;
// ImGui indexes glyphs with 16 bits, and one plane of code points is all it can draw.
constexpr std::uint32_t k_max_glyphs = 0xFFFE;
constexpr std::uint32_t k_max_code_point = 0xFFFF;
constexpr std::uint32_t k_max_custom_rects = 64;

struct Header {
    std::array<char, 8> magic;
    std::uint64_t key_size;
    std::uint64_t payload_size;
    std::array<std::uint8_t, 32> digest;
};

std::optional<std::array<std::uint8_t, 32>> digest_of(std::string_view key, std::string_view payload)
{
    auto sha = platform::Sha256::create();
    if (!sha) return std::nullopt;
    sha->update(key);
    sha->update(payload);
    return sha->finish();
}

bool finite(ImVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

struct SavedGlyph {
    std::uint32_t code_point;
    std::uint16_t visible; // two bytes each: no padding goes into the file
    std::uint16_t colored;
    float advance_x, x0, y0, x1, y1, u0, v0, u1, v1;
};

struct SavedFont {
    float size, ascent, descent;
    std::int32_t surface;
    ImWchar fallback, ellipsis, dot;
    std::vector<ImFontGlyph> glyphs;
};

} // namespace

void Writer::put_text(std::string_view text)
{
    put(static_cast<std::uint32_t>(text.size()));
    bytes_.append(text);
}

std::string Reader::get_text()
{
    const auto size = get<std::uint32_t>();
    return std::string(get_bytes(size));
}

std::string_view Reader::get_bytes(std::size_t count)
{
    if (!ok_ || count > rest_.size()) {
        ok_ = false;
        rest_ = {};
        return {};
    }
    const std::string_view bytes = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return bytes;
}

void write_atlas(Writer& out, ImFontAtlas& atlas)
{
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    out.put(static_cast<std::uint32_t>(width));
    out.put(static_cast<std::uint32_t>(height));
    out.put(atlas.TexUvWhitePixel);
    for (const ImVec4& line : atlas.TexUvLines) out.put(line);
    out.put(static_cast<std::int32_t>(atlas.PackIdMouseCursors));
    out.put(static_cast<std::int32_t>(atlas.PackIdLines));
    out.put(static_cast<std::uint32_t>(atlas.CustomRects.Size));
    for (const ImFontAtlasCustomRect& rect : atlas.CustomRects) {
        out.put(rect.Width);
        out.put(rect.Height);
        out.put(rect.X);
        out.put(rect.Y);
    }
    out.put_bytes(std::string_view(reinterpret_cast<const char*>(pixels),
                                   static_cast<std::size_t>(width) * static_cast<std::size_t>(height)));
    out.put(static_cast<std::uint32_t>(atlas.Fonts.Size));
    for (const ImFont* font : atlas.Fonts) {
        out.put(font->FontSize);
        out.put(font->Ascent);
        out.put(font->Descent);
        out.put(static_cast<std::int32_t>(font->MetricsTotalSurface));
        out.put(font->FallbackChar);
        out.put(font->EllipsisChar);
        out.put(font->DotChar);
        out.put(static_cast<std::uint32_t>(font->Glyphs.Size));
        for (const ImFontGlyph& glyph : font->Glyphs) {
            out.put(SavedGlyph{glyph.Codepoint, static_cast<std::uint16_t>(glyph.Visible),
                               static_cast<std::uint16_t>(glyph.Colored), glyph.AdvanceX, glyph.X0, glyph.Y0, glyph.X1,
                               glyph.Y1, glyph.U0, glyph.V0, glyph.U1, glyph.V1});
        }
    }
}

bool read_atlas(Reader& in, ImFontAtlas& atlas, std::size_t font_count)
{
    atlas.Clear();
    // Everything is read and checked before the atlas changes.
    const auto width = in.get<std::uint32_t>();
    const auto height = in.get<std::uint32_t>();
    if (width == 0 || height == 0 || width > k_max_side || height > k_max_side) return false;
    const auto white_pixel = in.get<ImVec2>();
    std::array<ImVec4, IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1> lines{};
    for (ImVec4& line : lines) line = in.get<ImVec4>();
    const auto mouse_cursors = in.get<std::int32_t>();
    const auto pack_lines = in.get<std::int32_t>();
    const auto rect_count = in.get<std::uint32_t>();
    if (!in.ok() || rect_count > k_max_custom_rects) return false;
    std::vector<ImFontAtlasCustomRect> rects(rect_count);
    for (ImFontAtlasCustomRect& rect : rects) {
        rect.Width = in.get<unsigned short>();
        rect.Height = in.get<unsigned short>();
        rect.X = in.get<unsigned short>();
        rect.Y = in.get<unsigned short>();
        if (rect.X != 0xFFFF && (rect.X + rect.Width > width || rect.Y + rect.Height > height)) return false;
    }
    // ImGui looks these rectangles up by number (the mouse cursors, the white pixel).
    const auto valid_id = [&](std::int32_t id) { return id == -1 || (id >= 0 && std::uint32_t(id) < rect_count); };
    if (!valid_id(mouse_cursors) || !valid_id(pack_lines) || !finite(white_pixel)) return false;
    for (const ImVec4& line : lines)
        if (!std::isfinite(line.x) || !std::isfinite(line.y) || !std::isfinite(line.z) || !std::isfinite(line.w))
            return false;
    const std::string_view pixels = in.get_bytes(std::size_t{width} * height);
    const auto fonts = in.get<std::uint32_t>();
    if (!in.ok() || fonts != font_count) return false;
    std::vector<SavedFont> saved(fonts);
    for (SavedFont& font : saved) {
        font.size = in.get<float>();
        font.ascent = in.get<float>();
        font.descent = in.get<float>();
        font.surface = in.get<std::int32_t>();
        font.fallback = in.get<ImWchar>();
        font.ellipsis = in.get<ImWchar>();
        font.dot = in.get<ImWchar>();
        const auto glyphs = in.get<std::uint32_t>();
        if (!in.ok() || glyphs == 0 || glyphs > k_max_glyphs || !(font.size > 0.0f)) return false;
        font.glyphs.resize(glyphs);
        for (ImFontGlyph& glyph : font.glyphs) {
            const auto g = in.get<SavedGlyph>();
            if (g.code_point > k_max_code_point) return false;
            for (const float value : {g.advance_x, g.x0, g.y0, g.x1, g.y1, g.u0, g.v0, g.u1, g.v1})
                if (!std::isfinite(value)) return false;
            glyph.Codepoint = g.code_point & k_max_code_point;
            glyph.Visible = g.visible != 0;
            glyph.Colored = g.colored != 0;
            glyph.AdvanceX = g.advance_x;
            glyph.X0 = g.x0;
            glyph.Y0 = g.y0;
            glyph.X1 = g.x1;
            glyph.Y1 = g.y1;
            glyph.U0 = g.u0;
            glyph.V0 = g.v0;
            glyph.U1 = g.u1;
            glyph.V1 = g.v1;
        }
    }
    if (!in.ok() || !in.at_end()) return false;

    atlas.TexWidth = static_cast<int>(width);
    atlas.TexHeight = static_cast<int>(height);
    atlas.TexUvScale = ImVec2(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    atlas.TexUvWhitePixel = white_pixel;
    std::copy(lines.begin(), lines.end(), atlas.TexUvLines);
    for (const ImFontAtlasCustomRect& rect : rects) atlas.CustomRects.push_back(rect);
    atlas.PackIdMouseCursors = mouse_cursors;
    atlas.PackIdLines = pack_lines;
    // ClearTexData() frees this with ImGui's allocator.
    atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels.size()));
    std::memcpy(atlas.TexPixelsAlpha8, pixels.data(), pixels.size());
    for (SavedFont& font : saved) {
        ImFont* restored = IM_NEW(ImFont);
        atlas.Fonts.push_back(restored);
        restored->ContainerAtlas = &atlas;
        restored->FontSize = font.size;
        restored->Ascent = font.ascent;
        restored->Descent = font.descent;
        restored->MetricsTotalSurface = font.surface;
        restored->FallbackChar = font.fallback;
        restored->EllipsisChar = font.ellipsis;
        restored->DotChar = font.dot;
        for (const ImFontGlyph& glyph : font.glyphs) restored->Glyphs.push_back(glyph);
        // The index by code point, the fallback glyph and its advance, as Build() ends.
        restored->BuildLookupTable();
    }
    atlas.TexReady = true;
    return true;
}

std::string seal(std::string_view key, std::string_view payload)
{
    const auto digest = digest_of(key, payload);
    if (!digest) return {};
    const Header header{k_magic, key.size(), payload.size(), *digest};
    Writer out;
    out.put(header);
    out.put_bytes(key);
    out.put_bytes(payload);
    return out.take();
}

std::optional<std::string_view> unseal(std::string_view file, std::string_view key)
{
    Reader in(file);
    const auto header = in.get<Header>();
    if (!in.ok() || header.magic != k_magic || header.key_size != key.size()) return std::nullopt;
    const std::size_t after_header = file.size() - sizeof(Header);
    if (after_header < key.size() || header.payload_size != after_header - key.size()) return std::nullopt;
    const std::string_view stored_key = in.get_bytes(key.size());
    const std::string_view payload = in.get_bytes(header.payload_size);
    if (!in.ok() || stored_key != key) return std::nullopt;
    const auto digest = digest_of(stored_key, payload);
    if (!digest || *digest != header.digest) return std::nullopt;
    return payload;
}

} // namespace theme::font_cache
