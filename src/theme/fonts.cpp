#include "theme/theme.hpp"

#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "i18n/text_tables.hpp"
#include "platform/files.hpp"
#include "platform/mapped_file.hpp"

#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <span>

namespace embedded {
extern const unsigned char phosphor_font[];
extern const std::size_t phosphor_font_size;
} // namespace embedded

namespace theme {

namespace {

// ImGui is built with 16-bit characters: code points above the Basic Multilingual Plane
// cannot be baked and draw as the fallback glyph.
constexpr std::size_t k_plane_size = 0x10000;

struct BakedSizes {
    Family family;
    std::span<const float> sizes;
};

// Every size the views draw is baked exactly, so text stays sharp; push_font() scales the
// nearest of them for any other size (the views_test checks that none is left out).
// 11.5 and 26 are the small and heading text styles.
constexpr std::array k_proportional_sizes{11.0f, 11.5f, 12.5f, 13.0f, 14.0f, 15.0f, 17.0f, 22.0f, 26.0f, 32.0f};
constexpr std::array k_bold_sizes{9.5f, 11.0f, 11.5f, 13.0f, 13.5f, 14.0f, 15.0f, 17.0f, 20.0f, 22.0f, 30.0f};
constexpr std::array k_mono_sizes{12.5f, 13.0f};
// Proportional first: the first font of the atlas is ImGui's default until FontDefault is set.
constexpr std::array<BakedSizes, 3> k_baked{{
    {Family::Proportional, k_proportional_sizes},
    {Family::UiBold, k_bold_sizes},
    {Family::Monospace, k_mono_sizes},
}};

// Ideographs and kana need more pixels than Latin letters to stay legible: below this
// size (in points) they are drawn at it, on the same baseline as the Latin text.
constexpr float k_cjk_min_size = 12.0f;

enum class SourceKind { Text, Icons, Cjk, BuiltIn };

// One font file (or ImGui's built-in font) that the families draw with.
struct FontSource {
    std::string name;
    SourceKind kind = SourceKind::Text;
    std::shared_ptr<const platform::MappedFile> owned; // null for embedded and built-in data
    const unsigned char* data = nullptr;               // null for the built-in font
    std::size_t size = 0;
    int face = 0;
    float ascent_ratio = 0.0f; // ascent / (ascent - descent)
    // The file behind `owned`. It is mapped rather than read, so that only the tables and
    // glyphs the atlas needs are loaded (the CJK collection alone is about 20 MB); the
    // mapping is dropped once the atlas is built and made again when the atlas grows.
    std::string path;
};

struct BakedFont {
    Family family;
    float size;
    ImFont* font;
};

struct PushedFont {
    ImFont* font;
    float scale;
};

struct FontState {
    bool installed = false;
    i18n::Language language = i18n::Language::En;
    std::optional<FontSource> ui, bold, mono, symbols, japanese, chinese, japanese_bold, chinese_bold;
    // The monitor's content scale: fonts are baked at size × scale pixels.
    float display_scale = 1.0f;
    // Sizes drawn that are not baked as they are (see unbaked_sizes_drawn()).
    std::vector<std::pair<Family, float>> unbaked_drawn;
    FontSource phosphor;
    FontSource built_in;
    std::bitset<k_plane_size> glyphs;
    bool rebuild_needed = false;
    std::vector<ImWchar> ranges; // must outlive the atlas's fonts
    // The part of `ranges` in the Private Use Area: all the icon font may supply. It also
    // holds plain glyphs for the Latin letters (empty ones), which would stand in for the
    // text face's where a system lacks it.
    std::vector<ImWchar> icon_ranges;
    std::vector<BakedFont> baked;
    std::vector<PushedFont> pushed;
};

FontState& fonts()
{
    static FontState state;
    return state;
}

std::uint32_t read_u32(const unsigned char* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint16_t read_u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// stb_truetype trusts its input; check that the face's table directory lies inside the data
// before handing it over, so a truncated or foreign file counts as missing.
bool tables_in_bounds(const unsigned char* data, std::size_t size, int face)
{
    std::size_t offset = 0;
    if (size < 12) return false;
    if (std::memcmp(data, "ttcf", 4) == 0) {
        const std::size_t faces = read_u32(data + 8);
        if (face < 0 || static_cast<std::size_t>(face) >= faces) return false;
        if (12 + 4 * (static_cast<std::size_t>(face) + 1) > size) return false;
        offset = read_u32(data + 12 + 4 * static_cast<std::size_t>(face));
    } else if (face != 0) {
        return false;
    }
    if (offset > size || size - offset < 12) return false;
    const std::uint32_t version = read_u32(data + offset);
    if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4F54544F /* OTTO */)
        return false;
    const std::size_t tables = read_u16(data + offset + 4);
    if (offset + 12 + 16 * tables > size) return false;
    for (std::size_t i = 0; i < tables; ++i) {
        const unsigned char* entry = data + offset + 12 + 16 * i;
        const std::uint64_t table_offset = read_u32(entry + 8);
        const std::uint64_t table_length = read_u32(entry + 12);
        if (table_offset + table_length > size) return false;
    }
    return true;
}

// The ascent share of the face's height, or nothing when stb_truetype cannot use the face.
std::optional<float> usable_face(const unsigned char* data, std::size_t size, int face)
{
    if (!tables_in_bounds(data, size, face)) return std::nullopt;
    const int offset = stbtt_GetFontOffsetForIndex(data, face);
    if (offset < 0) return std::nullopt;
    stbtt_fontinfo info{};
    if (stbtt_InitFont(&info, data, offset) == 0) return std::nullopt;
    int ascent = 0, descent = 0, line_gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &line_gap);
    if (ascent - descent <= 0) return std::nullopt;
    return static_cast<float>(ascent) / static_cast<float>(ascent - descent);
}

// One allocation of the file's size: the CJK collection is about 20 MB, and growing a
// buffer while reading costs more than the atlas itself.
std::optional<std::vector<char>> read_whole(const std::string& path)
{
    auto file = platform::File::open_for_reading(core::path_from_utf8(path));
    if (!file) return std::nullopt;
    const auto size = file->size();
    if (!size || *size > std::numeric_limits<int>::max()) return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(*size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto read = file->read(std::span<char>(bytes).subspan(filled));
        if (!read) return std::nullopt;
        if (*read == 0) break;
        filled += *read;
    }
    // A file that changed length while being read is read again next time.
    if (filled != bytes.size()) return std::nullopt;
    return bytes;
}

using MappedFiles = std::map<std::string, std::shared_ptr<const platform::MappedFile>>;

// The font file at `path`, mapped once per build: both CJK forms usually live in one large
// collection. Null when it cannot be mapped or is too large for ImGui.
std::shared_ptr<const platform::MappedFile> map_font_file(const std::string& path, MappedFiles& mapped)
{
    if (const auto found = mapped.find(path); found != mapped.end()) return found->second;
    auto file = platform::MappedFile::open(core::path_from_utf8(path));
    std::shared_ptr<const platform::MappedFile> shared;
    if (file && file->bytes().size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        shared = std::make_shared<const platform::MappedFile>(std::move(*file));
    mapped.emplace(path, shared);
    return shared;
}

// Maps the candidates in order and keeps the first usable face.
std::optional<FontSource> load_first_face(std::string name, SourceKind kind,
                                          const std::vector<platform::FontFace>& candidates, MappedFiles& mapped)
{
    for (const platform::FontFace& candidate : candidates) {
        const auto file = map_font_file(candidate.path, mapped);
        if (!file) continue;
        const auto* data = reinterpret_cast<const unsigned char*>(file->bytes().data());
        const auto ratio = usable_face(data, file->bytes().size(), candidate.index);
        if (!ratio) continue;
        return FontSource{std::move(name), kind, file, data, file->bytes().size(), candidate.index, *ratio,
                          candidate.path};
    }
    return std::nullopt;
}

std::vector<platform::FontFace> first_faces(const std::vector<std::string>& paths)
{
    std::vector<platform::FontFace> faces;
    for (const std::string& path : paths) faces.push_back({path, 0});
    return faces;
}

void add_text(std::bitset<k_plane_size>& glyphs, std::string_view text)
{
    while (!text.empty()) {
        const core::DecodedChar decoded = core::decode_utf8(text);
        text.remove_prefix(decoded.length);
        // Control characters are layout, not glyphs.
        if (decoded.code_point < 0x20 || (decoded.code_point >= 0x7F && decoded.code_point < 0xA0)) continue;
        if (decoded.code_point < k_plane_size) glyphs.set(decoded.code_point);
    }
}

void add_range(std::bitset<k_plane_size>& glyphs, char32_t first, char32_t last)
{
    for (char32_t c = first; c <= last; ++c) glyphs.set(c);
}

// The glyphs the interface draws in `shown`: its texts, message templates and translated
// failures, every language's own name (the language chooser lists them all), the icons, and
// the Latin and punctuation blocks that paths and names most often need. Another language's
// texts are left out: the Japanese and Chinese ones alone hold about four hundred ideographs,
// each baked at every size, which a start in any other language would pay for;
// set_font_language() adds a language's glyphs when it is chosen.
std::bitset<k_plane_size> interface_glyphs(i18n::Language shown)
{
    std::bitset<k_plane_size> glyphs;
    add_range(glyphs, 0x20, 0x7E);
    add_range(glyphs, 0xA0, 0x17F); // Latin-1 Supplement and Latin Extended-A
    add_range(glyphs, 0x2000, 0x206F);
    glyphs.set(core::k_replacement_character);
    for (const char32_t icon_code : {icon::download_simple, icon::circle, icon::spinner_gap, icon::check_circle,
                                     icon::sparkle, icon::warning, icon::arrow_right, icon::arrows_clockwise,
                                     icon::tag, icon::file_text, icon::folder_open, icon::globe,
                                     icon::caret_down, icon::caret_up, icon::knight})
        glyphs.set(icon_code);

    constexpr std::array k_templates{
        &i18n::TextTable::msg_updated_to,        &i18n::TextTable::msg_backup_suffix,
        &i18n::TextTable::msg_warnings_suffix,   &i18n::TextTable::msg_updating_to,
        &i18n::TextTable::msg_downloading_asset, &i18n::TextTable::msg_downloading_percent,
        &i18n::TextTable::msg_downloading_kb,    &i18n::TextTable::msg_already_latest,
        &i18n::TextTable::msg_version_available, &i18n::TextTable::msg_balloon,
        &i18n::TextTable::msg_error,             &i18n::TextTable::msg_save_failed,
        &i18n::TextTable::msg_version_mismatch,  &i18n::TextTable::msg_attempt_prefix,
        &i18n::TextTable::msg_folder_not_empty,  &i18n::TextTable::confirm_use_subfolder,
        &i18n::TextTable::tray_missing_note,     &i18n::TextTable::tray_missing_advice,
        &i18n::TextTable::tray_missing_advice_linux,
        // What start-up may report in the first frame.
        &i18n::TextTable::interrupted_update_undone, &i18n::TextTable::msg_settings_reset,
        &i18n::TextTable::msg_not_sole_copy,    &i18n::TextTable::msg_interrupted_folder_gone,
    };
    for (const i18n::Language language : i18n::k_languages) add_text(glyphs, i18n::display_name(language));
    const i18n::TextTable& table = i18n::texts_for(shown);
    for (const std::string_view text : table.texts) add_text(glyphs, text);
    for (const auto member : k_templates) add_text(glyphs, table.*member);
    // Failures reach the status line translated.
    for (std::size_t kind = 0; kind < i18n::k_error_kind_count; ++kind)
        add_text(glyphs, i18n::error_text(static_cast<i18n::ErrorKind>(kind), shown));
    for (const auto& context : i18n::failure_contexts()) add_text(glyphs, context.by_language[i18n::index_of(shown)]);
    return glyphs;
}

std::vector<ImWchar> ranges_of(const std::bitset<k_plane_size>& glyphs)
{
    std::vector<ImWchar> ranges;
    std::size_t c = 1;
    while (c < k_plane_size) {
        if (!glyphs.test(c)) {
            ++c;
            continue;
        }
        const std::size_t first = c;
        while (c + 1 < k_plane_size && glyphs.test(c + 1)) ++c;
        ranges.push_back(static_cast<ImWchar>(first));
        ranges.push_back(static_cast<ImWchar>(c));
        ++c;
    }
    ranges.push_back(0);
    return ranges;
}

// `ranges` (pairs, zero-terminated) cut to U+E000..U+F8FF.
std::vector<ImWchar> private_use_ranges(const std::vector<ImWchar>& ranges)
{
    constexpr ImWchar first_private = 0xE000;
    constexpr ImWchar last_private = 0xF8FF;
    std::vector<ImWchar> cut;
    for (std::size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0; i += 2) {
        const ImWchar from = std::max(ranges[i], first_private);
        const ImWchar to = std::min(ranges[i + 1], last_private);
        if (from <= to) {
            cut.push_back(from);
            cut.push_back(to);
        }
    }
    // An empty list would end at once, which ImGui reads as "no ranges given".
    if (cut.empty()) cut = {first_private, first_private};
    cut.push_back(0);
    return cut;
}

std::vector<const FontSource*> cjk_in_order(const FontState& state, bool bold)
{
    const auto face = [](const std::optional<FontSource>& source) { return source ? &*source : nullptr; };
    const FontSource* first = face(bold ? state.japanese_bold : state.japanese);
    const FontSource* second = face(bold ? state.chinese_bold : state.chinese);
    if (state.language == i18n::Language::Zh) std::swap(first, second);
    std::vector<const FontSource*> order;
    for (const FontSource* source : {first, second})
        if (source) order.push_back(source);
    return order;
}

std::vector<const FontSource*> chain_of(const FontState& state, Family family)
{
    std::vector<const FontSource*> chain;
    const auto add = [&chain](const FontSource* source) {
        if (source && std::find(chain.begin(), chain.end(), source) == chain.end()) chain.push_back(source);
    };
    const auto add_optional = [&add](const std::optional<FontSource>& source) {
        add(source ? &*source : nullptr);
    };
    switch (family) {
    case Family::UiBold:
        add_optional(state.bold);
        [[fallthrough]];
    case Family::Proportional:
        add_optional(state.ui);
        add(&state.phosphor);
        // Only what the text face lacks is taken from here: merged fonts skip glyphs an
        // earlier font already has.
        add_optional(state.symbols);
        break;
    case Family::Monospace:
        add_optional(state.mono);
        break;
    }
    // CJK before the built-in font: without a text face its Latin letters look far better.
    // Bold text takes the bold CJK faces first; where the system has none, the regular ones.
    if (family == Family::UiBold)
        for (const FontSource* cjk : cjk_in_order(state, true)) add(cjk);
    for (const FontSource* cjk : cjk_in_order(state, false)) add(cjk);
    add(&state.built_in);
    return chain;
}

ImFont* add_family_font(ImFontAtlas& atlas, const FontState& state, Family family, float points)
{
    const std::vector<const FontSource*> chain = chain_of(state, family);
    const float size = points * state.display_scale; // in pixels of the screen
    // ImGui places every merged glyph on the first face's baseline, at its rounded ascent.
    const float base_ascent = chain.front()->data ? std::floor(chain.front()->ascent_ratio * size + 1.0f) : 0.0f;
    ImFont* font = nullptr;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const FontSource& source = *chain[i];
        ImFontConfig config;
        config.MergeMode = i > 0;
        config.SizePixels = source.kind == SourceKind::Cjk
                                ? std::max(points, k_cjk_min_size) * state.display_scale
                                : size;
        config.GlyphRanges = source.kind == SourceKind::Icons ? state.icon_ranges.data() : state.ranges.data();
        config.FontNo = source.face;
        // Horizontal oversampling sharpens small Latin text; ideographs are dense enough
        // without it, and it would double their share of the atlas.
        config.OversampleH = source.kind == SourceKind::Cjk ? 1 : 2;
        config.OversampleV = 1;
        std::snprintf(config.Name, sizeof config.Name, "%s, %.1f px", source.name.c_str(), static_cast<double>(size));
        if (source.kind == SourceKind::Icons && i > 0) {
            // Icons fill their em square; centre it on the line instead of on the text's
            // baseline, whole pixels so the icons stay sharp.
            config.GlyphOffset.y = std::round(source.ascent_ratio * size - base_ascent);
        }
        ImFont* added = nullptr;
        if (source.data) {
            // The atlas copies data it does not own, once per font and size: about 20 MB
            // each for the CJK collection. Handing it over as owned avoids the copy; the
            // flag is taken back at once so the atlas never frees our buffer. ImGui only
            // reads the bytes.
            added = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(source.data), static_cast<int>(source.size),
                                               size, &config);
            atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        } else {
            added = atlas.AddFontDefault(&config);
        }
        if (i == 0) font = added;
    }
    return font;
}

std::vector<FontSource*> file_sources(FontState& state)
{
    std::vector<FontSource*> sources;
    for (std::optional<FontSource>* source :
          {&state.ui, &state.bold, &state.mono, &state.symbols, &state.japanese, &state.chinese, &state.japanese_bold,
          &state.chinese_bold})
        if (*source && !(*source)->path.empty()) sources.push_back(&**source);
    return sources;
}

// Maps the files whose mappings were dropped after the last build. A file that cannot be
// mapped any more, or that no longer holds a usable face, leaves its source without data,
// and the built-in font stands in for it.
void reload_font_files(FontState& state)
{
    MappedFiles mapped;
    for (FontSource* source : file_sources(state)) {
        if (source->owned) continue;
        auto file = map_font_file(source->path, mapped);
        const auto* data = file ? reinterpret_cast<const unsigned char*>(file->bytes().data()) : nullptr;
        if (!file || !usable_face(data, file->bytes().size(), source->face)) {
            source->data = nullptr;
            source->size = 0;
            continue;
        }
        source->owned = std::move(file);
        source->data = data;
        source->size = source->owned->bytes().size();
    }
}

void release_font_files(FontState& state)
{
    for (FontSource* source : file_sources(state)) source->owned.reset();
}

// What ImGui takes from the fonts besides the atlas.
void finish_install(ImGuiIO& io)
{
    io.FontDefault = baked_font(Family::Proportional, text_size::body);
    // Glyphs are baked in screen pixels and laid out in points.
    io.FontGlobalScale = 1.0f / fonts().display_scale;
}

void build_atlas(ImFontAtlas& atlas)
{
    FontState& state = fonts();
    atlas.Clear();
    reload_font_files(state);
    state.baked.clear();
    state.ranges = ranges_of(state.glyphs);
    state.icon_ranges = private_use_ranges(state.ranges);
    for (const BakedSizes& baked : k_baked)
        for (const float size : baked.sizes)
            state.baked.push_back({baked.family, size, add_family_font(atlas, state, baked.family, size)});
    atlas.Build();
    // The atlas keeps its own copy of what it rasterised; the files are not needed until
    // the next build. `data` stays as a marker of a usable face until then.
    release_font_files(state);
    state.rebuild_needed = false;
}

} // namespace

std::optional<std::vector<char>> load_first_readable(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        if (auto bytes = read_whole(path)) return bytes;
    return std::nullopt;
}

FontCandidates system_font_candidates()
{
    return {
        .ui = platform::ui_font_candidates(),
        .bold = platform::bold_font_candidates(),
        .mono = platform::mono_font_candidates(),
        .symbols = platform::symbol_font_candidates(),
        .japanese = platform::cjk_font_candidates(platform::CjkForm::Japanese),
        .chinese = platform::cjk_font_candidates(platform::CjkForm::SimplifiedChinese),
        .japanese_bold = platform::cjk_bold_font_candidates(platform::CjkForm::Japanese),
        .chinese_bold = platform::cjk_bold_font_candidates(platform::CjkForm::SimplifiedChinese),
    };
}

void install_fonts(ImGuiIO& io, i18n::Language language)
{
    install_fonts(io, language, system_font_candidates());
}

namespace {

// install_fonts() but for what it tells ImGui's io; `atlas` needs no ImGui context.
void make_atlas(ImFontAtlas& atlas, i18n::Language language, const FontCandidates& candidates)
{
    FontState& state = fonts();
    state.language = language;
    state.phosphor = FontSource{"phosphor", SourceKind::Icons, nullptr, embedded::phosphor_font,
                                embedded::phosphor_font_size, 0,
                                usable_face(embedded::phosphor_font, embedded::phosphor_font_size, 0).value_or(1.0f),
                                {}};
    state.built_in = FontSource{"default", SourceKind::BuiltIn, nullptr, nullptr, 0, 0, 0.0f, {}};
    state.glyphs = interface_glyphs(language);
    state.pushed.clear();
    state.unbaked_drawn.clear();
    state.installed = true;

    MappedFiles mapped;
    state.ui = load_first_face("ui", SourceKind::Text, first_faces(candidates.ui), mapped);
    state.bold = load_first_face("ui-bold", SourceKind::Text, first_faces(candidates.bold), mapped);
    state.mono = load_first_face("mono", SourceKind::Text, first_faces(candidates.mono), mapped);
    state.symbols = load_first_face("symbols", SourceKind::Text, first_faces(candidates.symbols), mapped);
    state.japanese = load_first_face("cjk-ja", SourceKind::Cjk, candidates.japanese, mapped);
    state.chinese = load_first_face("cjk-zh", SourceKind::Cjk, candidates.chinese, mapped);
    state.japanese_bold = load_first_face("cjk-ja-bold", SourceKind::Cjk, candidates.japanese_bold, mapped);
    state.chinese_bold = load_first_face("cjk-zh-bold", SourceKind::Cjk, candidates.chinese_bold, mapped);
    mapped.clear();
    build_atlas(atlas);
}

} // namespace

void install_fonts(ImGuiIO& io, i18n::Language language, const FontCandidates& candidates)
{
    make_atlas(*io.Fonts, language, candidates);
    finish_install(io);
}

BackgroundFonts::BackgroundFonts(i18n::Language language, FontCandidates candidates)
    : atlas_(std::make_unique<ImFontAtlas>())
{
    // ImGui counts every allocation, the atlas's too, in the current context; with none, the
    // worker shares nothing with this thread.
    IM_ASSERT(ImGui::GetCurrentContext() == nullptr && "BackgroundFonts while an ImGui context exists");
    ready_ = std::async(std::launch::async, [atlas = atlas_.get(), language, candidates = std::move(candidates)] {
        make_atlas(*atlas, language, candidates);
    });
}

// The future of std::async waits for the worker, which writes into the atlas until it ends.
BackgroundFonts::~BackgroundFonts() = default;

ImFontAtlas& BackgroundFonts::atlas()
{
    if (ready_.valid()) ready_.wait();
    return *atlas_;
}

void BackgroundFonts::install(ImGuiIO& io)
{
    IM_ASSERT(io.Fonts == atlas_.get() && "install() into a context made without atlas()");
    ready_.get();
    finish_install(io);
}

std::vector<std::string> family_fonts(Family family)
{
    const FontState& state = fonts();
    std::vector<std::string> names;
    if (!state.installed) return names;
    for (const FontSource* source : chain_of(state, family)) names.push_back(source->name);
    return names;
}

namespace {

const BakedFont* nearest_baked(Family family, float size)
{
    const FontState& state = fonts();
    const BakedFont* best = nullptr;
    for (const BakedFont& baked : state.baked) {
        if (baked.family != family) continue;
        const float distance = std::abs(baked.size - size);
        // On a tie the larger one: shrinking blurs less than enlarging.
        if (!best || distance < std::abs(best->size - size) ||
            (distance == std::abs(best->size - size) && baked.size > best->size))
            best = &baked;
    }
    return best;
}

} // namespace

ImFont* baked_font(Family family, float size)
{
    const BakedFont* best = nearest_baked(family, size);
    return best ? best->font : nullptr;
}

std::vector<std::pair<Family, float>> unbaked_sizes_drawn() { return fonts().unbaked_drawn; }

float display_scale() { return fonts().display_scale; }

void set_display_scale(float scale)
{
    FontState& state = fonts();
    // Content scales run from 1 to 4 in practice; anything else is a broken report.
    if (!(scale >= 0.5f && scale <= 8.0f)) scale = 1.0f;
    if (scale == state.display_scale) return;
    state.display_scale = scale;
    if (state.installed) state.rebuild_needed = true;
}

void apply_display_scale(ImGuiIO& io)
{
    const float scale = fonts().display_scale;
    if (scale == 1.0f) return;
    io.DisplaySize = {io.DisplaySize.x / scale, io.DisplaySize.y / scale};
    io.DisplayFramebufferScale = {io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale};
    if (io.MousePos.x > -FLT_MAX / 2 && io.MousePos.y > -FLT_MAX / 2)
        io.MousePos = {io.MousePos.x / scale, io.MousePos.y / scale};
}

float snap_to_pixel(float points)
{
    const float scale = fonts().display_scale;
    return std::round(points * scale) / scale;
}

std::vector<char32_t> glyph_set()
{
    const FontState& state = fonts();
    std::vector<char32_t> code_points;
    for (std::size_t c = 0; c < k_plane_size; ++c)
        if (state.glyphs.test(c)) code_points.push_back(static_cast<char32_t>(c));
    return code_points;
}

void require_glyphs(std::string_view text)
{
    FontState& state = fonts();
    // install_fonts() starts from the interface's glyphs; there is nothing to extend yet.
    if (!state.installed) return;
    const std::size_t known = state.glyphs.count();
    add_text(state.glyphs, text);
    if (state.glyphs.count() != known) state.rebuild_needed = true;
}

void set_font_language(i18n::Language language)
{
    FontState& state = fonts();
    // Called on every frame: only a change costs anything.
    if (language == state.language) return;
    const bool was_chinese = state.language == i18n::Language::Zh;
    state.language = language;
    if (!state.installed) return;
    // The glyphs of the language left stay: switching back needs no second rebuild.
    const std::size_t known = state.glyphs.count();
    state.glyphs |= interface_glyphs(language);
    if (state.glyphs.count() != known || was_chinese != (language == i18n::Language::Zh)) state.rebuild_needed = true;
}

bool fonts_need_rebuild() { return fonts().rebuild_needed; }

void rebuild_fonts(ImGuiIO& io)
{
    if (!fonts().installed) return;
    build_atlas(*io.Fonts);
    finish_install(io);
}

void push_font(Family family, float size)
{
    FontState& state = fonts();
    const BakedFont* baked = nearest_baked(family, size);
    IM_ASSERT(baked && "push_font() before install_fonts()");
    ImFont* font = baked->font;
    if (baked->size != size &&
        std::find(state.unbaked_drawn.begin(), state.unbaked_drawn.end(), std::pair{family, size}) ==
            state.unbaked_drawn.end())
        state.unbaked_drawn.emplace_back(family, size);
    // Baked in screen pixels; io.FontGlobalScale brings every font back to points.
    const float scale = size / baked->size;
    // ImGui reads the scale when the font becomes current; every font keeps scale 1
    // otherwise, so fonts pushed elsewhere at their baked size are not affected.
    font->Scale = scale;
    ImGui::PushFont(font);
    font->Scale = 1.0f;
    state.pushed.push_back({font, scale});
}

void pop_font()
{
    FontState& state = fonts();
    IM_ASSERT(!state.pushed.empty() && "pop_font() without push_font()");
    state.pushed.pop_back();
    if (state.pushed.empty()) {
        ImGui::PopFont();
        return;
    }
    // The outer font becomes current again; give it back its scale for that moment.
    const PushedFont& outer = state.pushed.back();
    outer.font->Scale = outer.scale;
    ImGui::PopFont();
    outer.font->Scale = 1.0f;
}

std::string glyph(char32_t code_point)
{
    std::string text;
    core::append_utf8(text, code_point);
    return text;
}

} // namespace theme
