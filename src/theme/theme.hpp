#pragma once

// The window's look: fonts, palette, spacing and the two button styles. Only this module,
// `ui` and the window shell include Dear ImGui. Main thread only.
#include "i18n/language.hpp"
#include "platform/fonts.hpp"

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ImFont;
struct ImFontAtlas;
struct ImGuiIO;
struct ImVec2;

namespace theme {

struct Rgb {
    std::uint8_t r, g, b;
};

namespace palette {
inline constexpr Rgb clear{10, 16, 36};
inline constexpr Rgb panel{7, 11, 24};
inline constexpr Rgb widget{20, 28, 50};
inline constexpr Rgb raised{28, 38, 64};
inline constexpr Rgb border{36, 46, 71};
inline constexpr Rgb hovered_border{54, 66, 93};
inline constexpr Rgb text{242, 244, 248};
inline constexpr Rgb accent{0, 119, 255};
inline constexpr Rgb secondary_text{140, 149, 171};
inline constexpr Rgb status_text{202, 208, 221};
inline constexpr Rgb dim_text{92, 102, 122};
inline constexpr Rgb green{37, 211, 102};
inline constexpr Rgb white{255, 255, 255};
} // namespace palette

// Packs a colour for ImGui's draw lists (alpha unmultiplied, 0 to 255).
[[nodiscard]] std::uint32_t packed(Rgb colour, std::uint8_t alpha = 255);

enum class Family { Proportional, Monospace, UiBold };

// Text sizes of the views, in points (one point is one pixel at ImGui's scale).
namespace text_size {
inline constexpr float heading = 26.0f;
inline constexpr float body = 14.0f;
inline constexpr float button = 14.0f;
inline constexpr float small_text = 11.5f; // not "small": a macro in Windows headers
inline constexpr float monospace = 13.0f;
} // namespace text_size

// Spacing that ImGui's style has no field for; the button functions and the views apply it.
namespace spacing {
// Smallest width and height of anything clickable.
inline constexpr float min_interactive = 40.0f;
inline constexpr float button_min_height = 44.0f;
// Inner margin of menus, popups and tooltips (ImGui pads them like windows, which have none).
inline constexpr float popup_margin = 8.0f;
// Side of a check box or radio button mark; ImGui sizes them by the frame height, so
// views push a FramePadding.y of (check_icon - font size) / 2 around them.
inline constexpr float check_icon = 16.0f;
} // namespace spacing

// Where install_fonts() looks for each font file, best first.
struct FontCandidates {
    std::vector<std::string> ui;
    std::vector<std::string> bold;
    std::vector<std::string> mono;
    std::vector<std::string> symbols;
    std::vector<platform::FontFace> japanese;
    std::vector<platform::FontFace> chinese;
    std::vector<platform::FontFace> japanese_bold;
    std::vector<platform::FontFace> chinese_bold;
};

// The candidates of the system the program runs on.
[[nodiscard]] FontCandidates system_font_candidates();

// Reads the first of `paths` that can be read whole; nothing when none can.
[[nodiscard]] std::optional<std::vector<char>> load_first_readable(const std::vector<std::string>& paths);

// Builds the font atlas: "ui", "ui-bold", "mono" from the platform's candidates, the
// embedded Phosphor icons, and the CJK fallback with `language`'s face first, baking only
// the glyphs the interface uses in `language` (with every language's own name); another
// language's are added when set_font_language() chooses it. Call before the first frame.
void install_fonts(ImGuiIO& io, i18n::Language language);
// The same with the font files taken from `candidates`.
void install_fonts(ImGuiIO& io, i18n::Language language, const FontCandidates& candidates);

// install_fonts() on a thread of its own, so that the atlas is baked while the window and
// its OpenGL context are being made: it needs neither. Start it with no ImGui context in the
// process (ImGui counts every allocation, the atlas's too, in the current context), and
// until atlas() has returned, make none and call no other function of the fonts,
// set_display_scale() included: the atlas is made at the scale set before.
//
//   theme::BackgroundFonts fonts(language, theme::system_font_candidates());
//   ... open the window ...
//   ImGui::CreateContext(&fonts.atlas());
//   fonts.install(ImGui::GetIO());
//
// The context uses the atlas without owning it: this object must outlive the context.
class BackgroundFonts {
public:
    BackgroundFonts(i18n::Language language, FontCandidates candidates);
    BackgroundFonts(const BackgroundFonts&) = delete;
    BackgroundFonts& operator=(const BackgroundFonts&) = delete;
    ~BackgroundFonts();

    // Waits for the worker; the atlas to make the ImGui context with.
    [[nodiscard]] ImFontAtlas& atlas();
    // What install_fonts() does last, in the context made with atlas(); once only.
    void install(ImGuiIO& io);

private:
    std::unique_ptr<ImFontAtlas> atlas_;
    std::future<void> ready_;
};
// The fonts `family` draws with, first choice first: "ui", "ui-bold", "mono", "phosphor",
// "cjk-ja", "cjk-zh" and "default" (ImGui's built-in font); fonts without data are left out.
// Empty before install_fonts().
[[nodiscard]] std::vector<std::string> family_fonts(Family family);
// The font baked for `family` whose size is nearest to `size`; null before install_fonts().
[[nodiscard]] ImFont* baked_font(Family family, float size);
// The code points the atlas holds, or will hold after the next rebuild, ascending.
[[nodiscard]] std::vector<char32_t> glyph_set();
// Makes `language` the interface's: its glyphs are added and its CJK face goes first; when
// that changes the glyphs or the order, the atlas is rebuilt like after require_glyphs().
// Cheap when the language stays the same, so it may be called on every frame.
void set_font_language(i18n::Language language);
// Applies the spacing and colours of the theme to the current ImGui style.
void install_style();
// Makes sure every character of `text` (text not known in advance: paths, release notes)
// can be drawn; the atlas is extended before the next frame when needed.
void require_glyphs(std::string_view text);
// True when require_glyphs() asked for an atlas rebuild; the shell rebuilds between frames
// with rebuild_fonts() and re-uploads the texture.
[[nodiscard]] bool fonts_need_rebuild();
void rebuild_fonts(ImGuiIO& io);

// Pushes the font of `family` at `size` points; pop with pop_font(). The sizes the views
// use are baked as they are; any other size scales the nearest baked one.
void push_font(Family family, float size);
void pop_font();
// The sizes pushed since install_fonts() that had no font of their own and were scaled
// from a neighbour, in the order first drawn.
[[nodiscard]] std::vector<std::pair<Family, float>> unbaked_sizes_drawn();

// The display's content scale (1 at 96 dpi, 1.5 at 144, 2 at 192). Everything is laid out
// in points; fonts are baked at points × scale pixels so that they stay sharp, and a change
// rebuilds the atlas like require_glyphs() does. Values outside 0.5 to 8 count as 1.
void set_display_scale(float scale);
[[nodiscard]] float display_scale();
// Call after the platform backend's new frame, which speaks in screen pixels: turns the
// display size and the mouse position into points and scales the framebuffer to match.
void apply_display_scale(ImGuiIO& io);
// `points` rounded to a whole pixel of the screen.
[[nodiscard]] float snap_to_pixel(float points);

// Pushes the inner margin of menus, popups and tooltips around their Begin call; pop with
// pop_popup_style().
void push_popup_style();
void pop_popup_style();

// Keyboard use. ImGui's navigation moves between controls with the arrow keys and presses
// with Space; Tab and Shift+Tab (through every control in drawing order, wrapping) and Enter
// are added here, with a visible ring around the focused control.
//
// Call once per frame before the views draw.
void begin_focus_frame();
// Registers the item just drawn as a control that Tab reaches, draws the ring while it has
// the keyboard focus, and returns true when Enter pressed it in this frame.
[[nodiscard]] bool focusable_item(float rounding);
// The ring around `min`..`max` in the current window.
void draw_focus_ring(ImVec2 min, ImVec2 max, float rounding);
// While it lives, the controls drawn belong to `layer`; Tab moves only among the controls
// of the highest layer drawn in the last frame (a menu above a window above the panels).
class FocusLayer {
public:
    explicit FocusLayer(int layer);
    FocusLayer(const FocusLayer&) = delete;
    FocusLayer& operator=(const FocusLayer&) = delete;
    ~FocusLayer();

private:
    int outer_;
};
inline constexpr int k_layer_window = 1;
inline constexpr int k_layer_menu = 2;
// Escape went down in this frame.
[[nodiscard]] bool escape_pressed();

// Clear colour of the window as four floats from 0 to 1.
[[nodiscard]] std::array<float, 4> clear_colour();

// The download-simple glyph, two spaces, then `text`; returns whether it was clicked.
[[nodiscard]] bool primary_button(std::string_view text, Rgb fill, Rgb text_colour, bool enabled);
// With an icon: the glyph, two spaces, then `text`; without: `text` alone.
[[nodiscard]] bool secondary_button(std::optional<char32_t> icon, std::string_view text, bool enabled);

// Phosphor code points the views use.
namespace icon {
inline constexpr char32_t download_simple = 0xE20C;
inline constexpr char32_t circle = 0xE18A;
inline constexpr char32_t spinner_gap = 0xE66C;
inline constexpr char32_t check_circle = 0xE184;
inline constexpr char32_t sparkle = 0xE6A2;
inline constexpr char32_t warning = 0xE4E0;
inline constexpr char32_t arrow_right = 0xE06C;
inline constexpr char32_t arrows_clockwise = 0xE094;
inline constexpr char32_t tag = 0xE478;
inline constexpr char32_t file_text = 0xE23A;
inline constexpr char32_t folder_open = 0xE256;
inline constexpr char32_t globe = 0xE288;
inline constexpr char32_t caret_down = 0xE136;
inline constexpr char32_t caret_up = 0xE13C;
// Not a Phosphor icon: the chess knight of the brand mark, from the text fonts.
inline constexpr char32_t knight = 0x265E;
} // namespace icon

// `code_point` as UTF-8.
[[nodiscard]] std::string glyph(char32_t code_point);

} // namespace theme
