/*
 * Fills the global ImGui style with the theme's colours and metrics, and draws the two kinds of
 * button that the style alone can't express. Both button functions build a UTF-8 label, choose a
 * look for the enabled and the disabled state, and leave layout, input and drawing to one shared
 * routine that runs afresh on every frame. Colours start as 8-bit RGB and are packed for draw
 * lists, or unpacked again into floats for the style table. Everything except the colour
 * conversions and the clear colour needs a current ImGui context, and the popup margin has to be
 * pushed and popped in pairs.
 */
#include "theme/theme.hpp"
#include "theme/imgui_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace theme {

namespace {

constexpr float k_widget_rounding = 12.0f;
constexpr float k_window_rounding = 16.0f;
constexpr float k_button_padding_x = 18.0f;
constexpr float k_button_padding_y = 10.0f;
// Replaces whatever fill the caller gave primary_button() while the button is disabled.
constexpr Rgb k_disabled_primary_fill{22, 61, 128};

// Goes through packed() so that style colours and draw-list colours share one conversion; an alpha
// of 90 becomes 90 / 255, about 0.35.
ImVec4 colour(Rgb rgb, std::uint8_t alpha = 255)
{
    return ImGui::ColorConvertU32ToFloat4(packed(rgb, alpha));
}

// An empty border means no outline. The hovered and pressed borders replace it only in their
// state, and when empty leave the choice to the next one down.
struct ButtonLook {
    Rgb fill;
    Rgb text;
    std::optional<Rgb> border = {};
    std::optional<Rgb> hovered_border = {};
    std::optional<Rgb> pressed_border = {};
};

// ImGui's own buttons take one border colour from the style, so the frame is drawn here.
bool themed_button(const std::string& label, const ButtonLook& look, const ButtonLook& disabled_look, bool enabled)
{
    // An enclosing BeginDisabled() blocks the click; draw the button as disabled then too.
    enabled = enabled && (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    // Pushed before measuring, because both the measuring and the drawing of the label use the
    // current font; it stays pushed until the text is drawn.
    push_font(Family::UiBold, text_size::button);
    const ImVec2 text_size = calc_text_size(label);
    // The label plus padding, but never below the minimum: a label 60 wide and 14 high gives 96 by
    // 44, since 14 + 20 is only 34.
    const ImVec2 size{std::max(text_size.x + 2.0f * k_button_padding_x, spacing::min_interactive),
                      std::max(text_size.y + 2.0f * k_button_padding_y, spacing::button_min_height)};

    if (!enabled) ImGui::BeginDisabled();
    // Scoped by the label, which may be empty: ImGui refuses an empty ID.
    ImGui::PushID(label.c_str());
    bool clicked = ImGui::InvisibleButton("button", size);
    // focusable_item() acts on the item just drawn, so it must directly follow the button. It
    // stands left of the || so that it also runs on a mouse click; otherwise the button would drop
    // out of the Tab order for that frame. Disabled buttons are not registered at all.
    if (enabled) clicked = focusable_item(k_widget_rounding) || clicked;
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    if (!enabled) ImGui::EndDisabled();

    const ButtonLook& current = enabled ? look : disabled_look;
    std::optional<Rgb> border = current.border;
    // Pressed wins over hovered, as a held button is usually hovered too.
    if (enabled && held && current.pressed_border) border = current.pressed_border;
    else if (enabled && hovered && current.hovered_border) border = current.hovered_border;

    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList& draw_list = *ImGui::GetWindowDrawList();
    // Draw-list colours are used as given, without the fading that BeginDisabled() applies to
    // style colours, so the disabled look must bring its own dimmer colours.
    draw_list.AddRectFilled(min, max, packed(current.fill), k_widget_rounding);
    if (border) draw_list.AddRect(min, max, packed(*border), k_widget_rounding, 0, 1.0f);
    add_text(draw_list, {min.x + (size.x - text_size.x) * 0.5f, min.y + (size.y - text_size.y) * 0.5f},
             packed(current.text), label);
    if (enabled && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    pop_font();
    return enabled && clicked;
}

} // namespace

// With ImGui's default channel order red is the lowest byte: the accent {0, 119, 255} at full
// alpha becomes 0xFFFF7700.
std::uint32_t packed(Rgb rgb, std::uint8_t alpha) { return IM_COL32(rgb.r, rgb.g, rgb.b, alpha); }

void install_style()
{
    // The window can be used without a mouse (see begin_focus_frame()).
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGuiStyle& style = ImGui::GetStyle();
    // Starts from ImGui's defaults so that a repeated call gives the same result; earlier changes
    // to the style are lost. Colours not set below keep their dark-theme values.
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);

    style.ItemSpacing = {8.0f, 10.0f};
    style.FramePadding = {k_button_padding_x, k_button_padding_y};
    style.WindowPadding = {0.0f, 0.0f};
    style.ScrollbarSize = 10.0f;
    style.GrabMinSize = 10.0f;
    style.FrameRounding = k_widget_rounding;
    style.GrabRounding = k_widget_rounding;
    style.PopupRounding = k_widget_rounding;
    style.WindowRounding = k_window_rounding;
    style.ChildRounding = k_window_rounding;
    // Half of ScrollbarSize, which makes the ends fully round.
    style.ScrollbarRounding = 5.0f;
    style.FrameBorderSize = 1.0f;
    style.WindowBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.ChildBorderSize = 1.0f;

    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = colour(palette::text);
    colours[ImGuiCol_TextDisabled] = colour(palette::dim_text);
    colours[ImGuiCol_WindowBg] = colour(palette::widget);
    // Alpha 0 lets the background of the enclosing window show through.
    colours[ImGuiCol_ChildBg] = colour(palette::widget, 0);
    colours[ImGuiCol_PopupBg] = colour(palette::widget);
    colours[ImGuiCol_MenuBarBg] = colour(palette::clear);
    colours[ImGuiCol_Border] = colour(palette::border);
    colours[ImGuiCol_BorderShadow] = colour(palette::border, 0);
    colours[ImGuiCol_FrameBg] = colour(palette::widget);
    colours[ImGuiCol_FrameBgHovered] = colour(palette::raised);
    colours[ImGuiCol_FrameBgActive] = colour(palette::raised);
    colours[ImGuiCol_Button] = colour(palette::widget);
    colours[ImGuiCol_ButtonHovered] = colour(palette::raised);
    colours[ImGuiCol_ButtonActive] = colour(palette::raised);
    colours[ImGuiCol_Header] = colour(palette::accent, 90);
    colours[ImGuiCol_HeaderHovered] = colour(palette::raised);
    colours[ImGuiCol_HeaderActive] = colour(palette::raised);
    colours[ImGuiCol_Separator] = colour(palette::border);
    colours[ImGuiCol_SeparatorHovered] = colour(palette::hovered_border);
    colours[ImGuiCol_SeparatorActive] = colour(palette::accent);
    colours[ImGuiCol_ScrollbarBg] = colour(palette::clear, 0);
    colours[ImGuiCol_ScrollbarGrab] = colour(palette::border);
    colours[ImGuiCol_ScrollbarGrabHovered] = colour(palette::hovered_border);
    colours[ImGuiCol_ScrollbarGrabActive] = colour(palette::accent);
    colours[ImGuiCol_CheckMark] = colour(palette::accent);
    colours[ImGuiCol_SliderGrab] = colour(palette::accent);
    colours[ImGuiCol_SliderGrabActive] = colour(palette::accent);
    colours[ImGuiCol_TextSelectedBg] = colour(palette::accent, 90);
    colours[ImGuiCol_NavHighlight] = colour(palette::accent);
    // Invisible until the mouse is over it.
    colours[ImGuiCol_ResizeGrip] = colour(palette::border, 0);
    colours[ImGuiCol_ResizeGripHovered] = colour(palette::hovered_border);
    colours[ImGuiCol_ResizeGripActive] = colour(palette::accent);
    // The dialog's title bar in the theme's own colours, not ImGui's default blue.
    colours[ImGuiCol_TitleBg] = colour(palette::panel);
    colours[ImGuiCol_TitleBgActive] = colour(palette::panel);
    colours[ImGuiCol_TitleBgCollapsed] = colour(palette::panel);
}

void push_popup_style()
{
    // Begin reads the padding when the popup opens its window, so this has to come before it; the
    // style's own WindowPadding is zero.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {spacing::popup_margin, spacing::popup_margin});
}

void pop_popup_style() { ImGui::PopStyleVar(); }

std::array<float, 4> clear_colour()
{
    return {palette::clear.r / 255.0f, palette::clear.g / 255.0f, palette::clear.b / 255.0f, 1.0f};
}

bool primary_button(std::string_view text, Rgb fill, Rgb text_colour, bool enabled)
{
    std::string label = glyph(icon::download_simple);
    label += "  ";
    label += text;
    return themed_button(label, {.fill = fill, .text = text_colour},
                         {.fill = k_disabled_primary_fill, .text = palette::dim_text}, enabled);
}

bool secondary_button(std::optional<char32_t> icon_code, std::string_view text, bool enabled)
{
    std::string label;
    if (icon_code) {
        label = glyph(*icon_code);
        label += "  ";
    }
    label += text;
    const ButtonLook look{.fill = palette::raised,
                          .text = palette::text,
                          .border = palette::border,
                          .hovered_border = palette::hovered_border,
                          .pressed_border = palette::accent};
    // The fill is the same as when enabled, so only the dimmed text and the border that no longer
    // reacts show the disabled state.
    return themed_button(label, look, {.fill = palette::raised, .text = palette::dim_text, .border = palette::border},
                         enabled);
}

} // namespace theme
