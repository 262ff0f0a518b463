#include "ui/main_window.hpp"

#include "app/controller.hpp"
#include "github/version.hpp"
#include "i18n/text_tables.hpp"
#include "theme/headless_imgui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "support/app_fakes.hpp"

#include <gtest/gtest.h>

namespace {

using test_support::HeadlessImGui;

using test_support::RecordingJobs;

github::ReleaseInfo release(const std::string& version) { return test_support::release_info(version); }

app::AppState idle_state(std::shared_ptr<RecordingJobs> jobs)
{
    app::AppState state;
    state.services.jobs = std::move(jobs);
    state.services.now = [] { return std::chrono::steady_clock::time_point{}; };
    state.paths = config::AppPaths{"/nonexistent/config.json", "/nonexistent/backups"};
    state.config.extension_dir = "/nonexistent/extension";
    state.config.installed_version = "1.2.0";
    state.status_message = "Ready.";
    return state;
}

// The state for each status kind, as the controller leaves it.
app::AppState state_of(app::StatusKind kind)
{
    app::AppState state = idle_state(std::make_shared<RecordingJobs>());
    switch (kind) {
    case app::StatusKind::Standby: break;
    case app::StatusKind::Syncing:
        state.job = test_support::running_check();
        state.status_message = "Checking release...";
        break;
    case app::StatusKind::UpToDate: state.latest_release = release("1.2.0"); break;
    case app::StatusKind::UpdateAvailable: state.latest_release = release("1.3.0-rc.1"); break;
    case app::StatusKind::Error:
        state.job = app::Idle{.after_failure = true};
        state.config.installed_version.reset();
        state.status_message = "Erro: não foi possível consultar o GitHub: /home/Жанна/a very long path that "
                               "surely does not fit the status bar at the smallest window size (os error 2)";
        break;
    }
    return state;
}

std::pair<float, float> xy(ImVec2 v) { return {v.x, v.y}; }

ImGuiWindow& window_named(const char* name)
{
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    EXPECT_NE(window, nullptr) << name;
    return *window;
}

// The scroll area of the central panel.
ImGuiWindow& scroll_area()
{
    ImGuiWindow& central = window_named("central");
    EXPECT_EQ(central.DC.ChildWindows.Size, 1);
    return *central.DC.ChildWindows[0];
}

ImGuiID button_id(const std::string& label, char32_t icon)
{
    const std::string full = theme::glyph(icon) + "  " + label;
    return ImHashStr("button", 0, ImHashStr(full.c_str(), full.size(), scroll_area().ID));
}

// Moves the mouse from `from` in steps of `step` until the item `id` is hovered.
std::optional<ImVec2> find_item(HeadlessImGui& imgui, app::AppState& state, ImGuiID id, ImVec2 from, ImVec2 step,
                                int steps)
{
    for (int i = 0; i < steps; ++i) {
        imgui.io().MousePos = {from.x + step.x * static_cast<float>(i), from.y + step.y * static_cast<float>(i)};
        imgui.frame([&] { ui::draw_window(state); });
        if (GImGui->HoveredId == id) return imgui.io().MousePos;
    }
    return std::nullopt;
}

constexpr std::array k_kinds{app::StatusKind::Standby, app::StatusKind::Syncing, app::StatusKind::UpToDate,
                             app::StatusKind::UpdateAvailable, app::StatusKind::Error};

TEST(UiMainWindow, DrawsEveryStatusKindInEveryLanguage)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 580.0f});
    for (const i18n::Language language : i18n::k_languages) {
        for (const app::StatusKind kind : k_kinds) {
            SCOPED_TRACE(std::string(i18n::code(language)) + " kind " + std::to_string(static_cast<int>(kind)));
            app::AppState state = state_of(kind);
            state.config.language = language;
            ASSERT_EQ(app::status_kind(state), kind);
            // The mouse rests on the status line so a long message shows its tooltip.
            imgui.io().MousePos = {400.0f, 560.0f};
            for (int frame = 0; frame < 3; ++frame) imgui.frame([&] { ui::draw_window(state); });
            EXPECT_FALSE(theme::fonts_need_rebuild());
        }
    }
}

TEST(UiMainWindow, PanelsKeepTheirPlacesAndTheCentreScrolls)
{
    struct Case {
        ImVec2 display;
        bool scrolls;
    };
    // At the minimum size the cards with their full 160 of content no longer fit.
    const Case cases[] = {{{880.0f, 580.0f}, true}, {{1600.0f, 1000.0f}, false}, {{880.0f, 380.0f}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.display.x) + " x " + std::to_string(c.display.y));
        HeadlessImGui imgui(i18n::Language::En, c.display);
        app::AppState state = state_of(app::StatusKind::UpdateAvailable);
        for (int frame = 0; frame < 3; ++frame) imgui.frame([&] { ui::draw_window(state); });

        const ImGuiWindow& sidebar = window_named("sidebar");
        EXPECT_EQ(xy(sidebar.Pos), xy({0.0f, 0.0f}));
        EXPECT_EQ(xy(sidebar.Size), xy({248.0f, c.display.y}));
        const ImGuiWindow& status_bar = window_named("status_bar");
        EXPECT_EQ(xy(status_bar.Pos), xy({247.0f, c.display.y - 40.0f}));
        EXPECT_EQ(xy(status_bar.Size), xy({c.display.x - 247.0f, 40.0f}));
        const ImGuiWindow& central = window_named("central");
        EXPECT_EQ(xy(central.Pos), xy({248.0f, 0.0f}));
        EXPECT_EQ(xy(central.Size), xy({c.display.x - 248.0f, c.display.y - 40.0f}));
        EXPECT_EQ(scroll_area().ScrollMax.y > 0.0f, c.scrolls);
    }
}

// Moves the mouse along the middle of the status bar from right to left and tells whether a
// tooltip opened on the way.
bool status_bar_has_a_tooltip(HeadlessImGui& imgui, app::AppState& state)
{
    const ImGuiWindow& bar = window_named("status_bar");
    for (float x = bar.Pos.x + bar.Size.x - 2.0f; x > bar.Pos.x; x -= 6.0f) {
        imgui.io().MousePos = {x, bar.Pos.y + bar.Size.y / 2.0f};
        imgui.frame([&] { ui::draw_window(state); });
        const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        if (tooltip != nullptr && tooltip->Active) return true;
    }
    return false;
}

TEST(UiMainWindow, AMissingTrayIconLeavesANoteInTheStatusBar)
{
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "no tray icon" : "tray icon");
        HeadlessImGui imgui;
        app::AppState state = state_of(app::StatusKind::UpToDate);
        state.status_message = "Already on the latest version (1.2.0).";
        if (missing) state.tray_failure = "could not add tray icon";
        for (int frame = 0; frame < 3; ++frame) imgui.frame([&] { ui::draw_window(state); });
        // The short status message needs no tooltip; only the note has one.
        EXPECT_EQ(status_bar_has_a_tooltip(imgui, state), missing);
        EXPECT_FALSE(theme::fonts_need_rebuild());
    }
}

TEST(UiMainWindow, ButtonsDriveTheController)
{
    const std::string update = std::string(i18n::texts_for(i18n::Language::En)[i18n::TextKey::update]);
    const std::string check = std::string(i18n::texts_for(i18n::Language::En)[i18n::TextKey::check_for_updates]);

    struct Case {
        const char* name;
        std::function<void(app::AppState&)> prepare;
        int updates, checks;
    };
    const Case cases[] = {
        {"update available", [](app::AppState& s) { s.latest_release = release("1.3.0"); }, 1, 0},
        {"nothing newer", [](app::AppState& s) { s.latest_release = release("1.2.0"); }, 0, 1},
        {"no folder chosen",
         [](app::AppState& s) {
             s.latest_release = release("1.3.0");
             s.config.extension_dir.reset();
         },
         0, 1},
        {"a job runs",
         [](app::AppState& s) {
             s.latest_release = release("1.3.0");
             s.job = test_support::running_check();
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessImGui imgui;
        auto jobs = std::make_shared<RecordingJobs>();
        app::AppState state = idle_state(jobs);
        c.prepare(state);
        imgui.frame([&] { ui::draw_window(state); });

        // The action row starts at the card's left margin; find both buttons by hovering.
        const ImGuiWindow& area = scroll_area();
        const ImVec2 column{area.Pos.x + 28.0f + 12.0f, area.Pos.y};
        const auto update_at =
            find_item(imgui, state, button_id(update, theme::icon::download_simple), column, {0.0f, 4.0f}, 150);
        ASSERT_TRUE(update_at);
        const auto check_at = find_item(imgui, state, button_id(check, theme::icon::arrows_clockwise), *update_at,
                                        {4.0f, 0.0f}, 150);
        ASSERT_TRUE(check_at);

        test_support::click_at(imgui, *update_at, [&] { imgui.frame([&] { ui::draw_window(state); }); });
        test_support::click_at(imgui, *check_at, [&] { imgui.frame([&] { ui::draw_window(state); }); });
        EXPECT_EQ(jobs->updates, c.updates);
        EXPECT_EQ(jobs->checks, c.checks);
    }
}


TEST(UiMainWindow, ColumnCardsHold160OfContentInsideTheirMargins)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 900.0f});
    app::AppState state = state_of(app::StatusKind::UpdateAvailable);
    for (int frame = 0; frame < 3; ++frame) imgui.frame([&] { ui::draw_window(state); });
    // The cards are the only things in the scroll area filled with the widget colour.
    std::optional<ImRect> cards;
    const ImU32 fill = theme::packed(theme::palette::widget);
    for (const ImDrawVert& vertex : scroll_area().DrawList->VtxBuffer) {
        if (vertex.col != fill) continue;
        if (!cards) cards = ImRect(vertex.pos, vertex.pos);
        else cards->Add(vertex.pos);
    }
    ASSERT_TRUE(cards);
    // Anti-aliasing puts the fill's own vertices half a point inside the frame's edges.
    EXPECT_NEAR(cards->GetHeight(), 22.0f + 160.0f + 22.0f - 1.0f, 0.25f);
}

TEST(UiDisplayScale, LayoutStaysInPointsWhileFontsAreBakedAtTheScaledSize)
{
    float h_height_at_1 = 0.0f;
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        HeadlessImGui imgui(i18n::Language::En, {1000.0f * scale, 680.0f * scale}, scale);
        app::AppState state = state_of(app::StatusKind::UpdateAvailable);
        for (int frame = 0; frame < 3; ++frame) imgui.frame([&] { ui::draw_window(state); });

        // The same layout in points as at 96 dpi...
        EXPECT_EQ(xy(window_named("sidebar").Size), xy({248.0f, 680.0f}));
        EXPECT_EQ(xy(window_named("status_bar").Pos), xy({247.0f, 640.0f}));
        EXPECT_EQ(xy(imgui.io().DisplayFramebufferScale), xy({scale, scale}));
        // ...drawn with glyphs rasterised at the screen's size, not enlarged.
        const ImFont* body = theme::baked_font(theme::Family::Proportional, 14.0f);
        EXPECT_FLOAT_EQ(body->FontSize, 14.0f * scale);
        const ImFontGlyph* h = body->FindGlyphNoFallback(U'H');
        ASSERT_NE(h, nullptr);
        if (scale == 1.0f) h_height_at_1 = h->Y1 - h->Y0;
        EXPECT_NEAR(h->Y1 - h->Y0, h_height_at_1 * scale, 1.0f);
        imgui.frame_in_window([] {
            theme::push_font(theme::Family::UiBold, 22.0f);
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 22.0f);
            EXPECT_FLOAT_EQ(ImGui::CalcTextSize("x").y, 22.0f);
            theme::pop_font();
        });
        // A click in points lands where it is drawn: the Update button.
        const ImGuiID update = button_id(std::string(i18n::texts_for(i18n::Language::En)[i18n::TextKey::update]),
                                         theme::icon::download_simple);
        const ImGuiWindow& area = scroll_area();
        const auto at = find_item(imgui, state, update, {area.Pos.x + 40.0f, area.Pos.y + 150.0f}, {0.0f, 4.0f}, 60);
        ASSERT_TRUE(at);
    }
    theme::set_display_scale(1.0f);
}

TEST(UiDisplayScale, AChangeOfScaleRebuildsTheFonts)
{
    HeadlessImGui imgui;
    app::AppState state = state_of(app::StatusKind::Standby);
    imgui.frame([&] { ui::draw_window(state); });
    theme::set_display_scale(1.0f);
    EXPECT_FALSE(theme::fonts_need_rebuild());
    theme::set_display_scale(2.0f);
    EXPECT_TRUE(theme::fonts_need_rebuild());
    imgui.frame([&] { ui::draw_window(state); });
    EXPECT_FLOAT_EQ(theme::baked_font(theme::Family::UiBold, 30.0f)->FontSize, 60.0f);
    // A broken report counts as 96 dpi.
    theme::set_display_scale(0.0f);
    EXPECT_FLOAT_EQ(theme::display_scale(), 1.0f);
}

} // namespace
