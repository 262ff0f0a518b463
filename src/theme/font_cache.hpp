#pragma once

// The baked font atlas kept in a file between runs, so that a start does not read the font
// files and rasterise every glyph again. Internal to the theme module.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImFontAtlas;

namespace theme::font_cache {

// Little helpers to lay out plain values one after another in the host's byte order: the
// file is only read by the program that wrote it on the same machine (the key names the
// program's version and the sizes of what it holds).
class Writer {
public:
    template <typename T>
    void put(const T& value)
    {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put_text(std::string_view text);
    void put_bytes(std::string_view bytes) { bytes_.append(bytes); }
    [[nodiscard]] std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reads what a Writer wrote; once a read runs past the end every later read gives zeros
// and ok() is false.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    template <typename T>
    [[nodiscard]] T get()
    {
        T value{};
        const std::string_view bytes = get_bytes(sizeof value);
        if (ok_) std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&value));
        return value;
    }
    [[nodiscard]] std::string get_text();
    [[nodiscard]] std::string_view get_bytes(std::size_t count);
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] bool at_end() const { return rest_.empty(); }

private:
    std::string_view rest_;
    bool ok_ = true;
};

// The atlas's pixels (8-bit), texture coordinates, custom rectangles and every font's
// metrics and glyphs. The atlas must have been built.
void write_atlas(Writer& out, ImFontAtlas& atlas);
// Replaces the atlas's content by what write_atlas() wrote: `font_count` fonts and a built
// texture, ready for the renderer, without the font files. Leaves the atlas cleared and
// returns false when the data does not hold a whole, sound atlas of that many fonts.
[[nodiscard]] bool read_atlas(Reader& in, ImFontAtlas& atlas, std::size_t font_count);

// A file's bytes: a header with the lengths and a SHA-256 digest of the rest, the key and
// the payload.
[[nodiscard]] std::string seal(std::string_view key, std::string_view payload);
// The payload of sealed `file` when it is whole (lengths and digest agree) and was sealed
// under exactly `key`; nothing otherwise.
[[nodiscard]] std::optional<std::string_view> unseal(std::string_view file, std::string_view key);

} // namespace theme::font_cache
