#include "theme/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

namespace theme {

namespace {

struct FocusItem {
    ImGuiID id;
    int layer;
};

struct FocusState {
    // The controls as drawn in the last frame and in this one, in drawing order.
    std::vector<FocusItem> previous;
    std::vector<FocusItem> current;
    int layer = 0;
    // The control that Tab or Shift+Tab moves to in this frame, once it is drawn.
    ImGuiID target = 0;
};

FocusState& focus()
{
    static FocusState state;
    return state;
}

bool key_pressed(ImGuiKey key, bool repeat)
{
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

bool nav_highlight_visible()
{
    const ImGuiContext& g = *GImGui;
    return !g.NavDisableHighlight && (g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
}

} // namespace

void begin_focus_frame()
{
    FocusState& state = focus();
    state.previous = std::move(state.current);
    state.current.clear();
    state.layer = 0;
    state.target = 0;
    if (!key_pressed(ImGuiKey_Tab, true) || ImGui::GetIO().KeyCtrl || state.previous.empty()) return;

    // Only the topmost layer takes part: the open menu, else the confirmation, else the
    // window's own controls.
    int top = 0;
    for (const FocusItem& item : state.previous) top = std::max(top, item.layer);
    std::vector<ImGuiID> chain;
    for (const FocusItem& item : state.previous)
        if (item.layer == top) chain.push_back(item.id);
    const ImGuiID focused = ImGui::GetFocusID();
    const auto at = std::find(chain.begin(), chain.end(), focused);
    const bool backwards = ImGui::GetIO().KeyShift;
    std::size_t next = 0;
    if (at == chain.end()) {
        next = backwards ? chain.size() - 1 : 0;
    } else if (!nav_highlight_visible()) {
        // Focus that shows no ring (a dialog that just opened gives its first control the
        // focus unseen, a click leaves it on the control clicked): the first Tab shows
        // where it is rather than moving on from a place the user never saw.
        next = static_cast<std::size_t>(at - chain.begin());
    } else {
        const std::size_t here = static_cast<std::size_t>(at - chain.begin());
        next = backwards ? (here + chain.size() - 1) % chain.size() : (here + 1) % chain.size();
    }
    state.target = chain[next];
}

FocusLayer::FocusLayer(int layer) : outer_(focus().layer) { focus().layer = layer; }

FocusLayer::~FocusLayer() { focus().layer = outer_; }

bool focusable_item(float rounding)
{
    FocusState& state = focus();
    ImGuiContext& g = *GImGui;
    const ImGuiID id = g.LastItemData.ID;
    if (id == 0) return false;
    state.current.push_back({id, state.layer});
    ImGuiWindow* window = g.CurrentWindow;
    const ImRect rect = g.LastItemData.Rect;
    if (id == state.target) {
        ImGui::FocusWindow(window);
        ImGui::SetFocusID(id, window);
        g.NavDisableHighlight = false;
        g.NavDisableMouseHover = true;
        ImGui::ScrollToRect(window, rect, ImGuiScrollFlags_KeepVisibleEdgeY);
        state.target = 0;
    }
    if (g.NavId != id || g.NavWindow != window || !nav_highlight_visible()) return false;
    draw_focus_ring(rect.Min, rect.Max, rounding);
    // Space presses through ImGui's own navigation; Enter does here.
    return !ImGui::IsItemActive() && (key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeyPadEnter, false));
}

void draw_focus_ring(ImVec2 min, ImVec2 max, float rounding)
{
    // Outside the control, so that its own border stays visible, and above everything
    // else drawn in the window.
    constexpr float k_gap = 2.0f;
    ImGui::GetWindowDrawList()->AddRect({min.x - k_gap, min.y - k_gap}, {max.x + k_gap, max.y + k_gap},
                                        packed(palette::accent), rounding + k_gap, 0, 2.0f);
}

bool escape_pressed() { return key_pressed(ImGuiKey_Escape, false); }

} // namespace theme
