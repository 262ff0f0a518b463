/*
 * Drives the complete window without a display and checks what the user would see and what their
 * actions change. A fixture supplies the application state with a temporary folder, a fixed clock,
 * a scripted folder picker and a job runner that records calls. Tests either call a view action
 * directly or draw frames, find a control by sweeping the mouse or pressing Tab, and activate it.
 * They then look at the state, the saved configuration, the recorded jobs, or ImGui's own windows
 * and vertex buffers. A control has to be drawn at least once before its window or position can be
 * looked up, so the tests start with a frame.
 */
#include "ui/views.hpp"

#include "app/controller.hpp"
#include "github/version.hpp"
#include "i18n/text_tables.hpp"
#include "support/temp_dir.hpp"
#include "theme/headless_imgui.hpp"
#include "ui/main_window.hpp"
#include "ui/markdown.hpp"
#include "ui/markdown_view.hpp"
#include "ui/text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "support/app_fakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using i18n::TextKey;
using test_support::HeadlessImGui;
using test_support::TempDir;

using test_support::RecordingJobs;

// Copies the table's text into a string so it can be joined with a glyph prefix to form a button
// label.
std::string text_of(i18n::Language language, TextKey key) { return std::string(i18n::texts_for(language)[key]); }

// The version must be one the parser accepts, as its result is unwrapped at once. Leaving out the
// notes gives a release with none, which is a different case from notes that are blank.
github::ReleaseInfo release(const std::string& version, std::optional<std::string> notes = std::nullopt)
{
    github::ReleaseInfo info;
    info.version = version;
    info.parsed_version = github::parse_version(version).value();
    info.asset_name = "extension.zip";
    info.download_url = "https://example.invalid/extension.zip";
    info.notes = std::move(notes);
    return info;
}

// Whether "Download" chained an update to the check that runs.
bool update_follows_check(const app::AppState& state)
{
    // The pointer is null when another kind of job, or none, is in the state, so those count as no
    // update to follow.
    const auto* check = std::get_if<app::Checking>(&state.job);
    return check && check->then_update;
}

// A state whose configuration is saved into `data`, with an extension folder "current"
// (manifest 1.2.0) that the inventory was recorded for, and a known release.
struct Fixture {
    // Declared first and therefore destroyed last, after the state and the callbacks that refer to
    // its paths.
    TempDir data;
    // The same object is handed to the state's services, so tests can read its counters after the
    // window has started something.
    std::shared_ptr<RecordingJobs> jobs = std::make_shared<RecordingJobs>();
    app::AppState state;
    int picker_calls = 0;
    std::vector<std::string> picker_titles;
    // The default is a success without a folder, which is what a cancelled dialog gives. Tests put
    // a path or a failure here before the picker runs.
    core::Result<std::optional<fs::path>> picked = std::optional<fs::path>{};

    Fixture()
    {
        state.services.jobs = jobs;
        // The clock stands still, so nothing in these tests depends on how long they take.
        state.services.now = [] { return std::chrono::steady_clock::time_point{}; };
        // The callback keeps a pointer to this fixture, so the fixture has to stay where it was
        // built: a copy would still count calls and read the answer in the first one.
        state.services.pick_folder = [this](const std::string& title) -> core::Result<std::optional<fs::path>> {
            ++picker_calls;
            picker_titles.push_back(title);
            return picked;
        };
        // The configuration file is not created here. Its presence later therefore shows that the
        // code under test saved something.
        state.paths = config::AppPaths{data / "config.json", data / "backups"};
        fs::create_directories(data / "current");
        test_support::write_file(data / "current" / "manifest.json", R"({"version": "1.2.0"})");
        state.config.extension_dir = data / "current";
        state.config.installed_version = "1.2.0";
        state.config.inventory.target_dir = data / "current";
        state.config.inventory.version = "1.2.0";
        state.config.inventory.files["manifest.json"] = config::ManagedFile{};
        state.latest_release = release("1.3.0");
        state.status_message = "Ready.";
    }

    [[nodiscard]] std::optional<config::AppConfig> saved() const
    {
        // Nothing means that no save took place. The file is read again at each call, so the
        // result is what is on disk and not what the state holds.
        if (!fs::exists(data / "config.json")) return std::nullopt;
        return config::decode_config(test_support::read_file(data / "config.json")).value();
    }
};

TEST(UiText, ElidesLongPathsByCharacters)
{
    // The longest text shown whole has 46 characters. From 47 on, 21 are kept at each end around
    // the ellipsis, 43 in all. In the mixed case the head "/home/日本語/" is 10 characters and takes
    // 11 of the m's, while the tail "/終わり" is 4 and takes 17.
    const std::string a21(21, 'a');
    const std::string z21(21, 'z');
    struct Case {
        const char* name;
        std::string path;
        std::string shown;
    };
    // "é" and "日" take two and three bytes: the limit counts characters.
    std::string e46, e47;
    for (int i = 0; i < 46; ++i) e46 += "é";
    e47 = e46 + "é";
    std::string e21;
    for (int i = 0; i < 21; ++i) e21 += "é";
    const Case cases[] = {
        {"empty", "", ""},
        {"46 characters", std::string(46, 'x'), std::string(46, 'x')},
        {"47 characters", a21 + "12345" + z21, a21 + "\u2026" + z21},
        {"46 two-byte characters", e46, e46},
        {"47 two-byte characters", e47, e21 + "\u2026" + e21},
        {"mixed scripts", "/home/日本語/" + std::string(40, 'm') + "/終わり", "/home/日本語/" + std::string(11, 'm') +
                                                                            "\u2026" + std::string(17, 'm') + "/終わり"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::elide_middle(c.path, ui::k_folder_text_limit), c.shown);
    }
}

TEST(UiFolderChoice, AppliesEveryStepOfTheChoice)
{
    struct Case {
        const char* name;
        // The folder the picker gives, made inside the data folder.
        std::function<fs::path(const TempDir&)> folder;
        std::optional<std::string> version;
        bool inventory_kept;
        // Where the inventory was recorded, under the data folder; "current" unless given.
        const char* inventory_folder = "current";
        // Other entries the confirmation notes: only in a folder without manifest.json.
        std::optional<std::size_t> foreign = std::nullopt;
    };
    // The expected version is what the chosen folder's manifest says, or nothing when the manifest
    // is absent or can't be read. The inventory describes files in one particular folder, so it
    // survives only when the choice is the folder already set, even if that is spelled with "..".
    const Case cases[] = {
        {"the folder already set", [](const TempDir& d) { return d / "current"; }, "1.2.0", true},
        // An unchanged folder keeps the inventory whatever it was recorded for.
        {"the folder already set, inventory of another", [](const TempDir& d) { return d / "current"; }, "1.2.0",
         true, "previous"},
        {"the same folder written differently",
         [](const TempDir& d) { return d / "current" / ".." / "current"; }, "1.2.0", true},
        {"another folder with a manifest",
         [](const TempDir& d) {
             fs::create_directories(d / "other");
             test_support::write_file(d / "other" / "manifest.json", R"({"version": "0.9"})");
             return d / "other";
         },
         "0.9", false},
        {"another folder without a manifest",
         [](const TempDir& d) {
             fs::create_directories(d / "empty");
             return d / "empty";
         },
         std::nullopt, false},
        {"a folder of other files",
         [](const TempDir& d) {
             test_support::write_file(d / "docs" / "a.txt", "a");
             fs::create_directories(d / "docs" / "sub");
             return d / "docs";
         },
         std::nullopt, false, "current", 2u},
        {"a folder not there yet", [](const TempDir& d) { return d / "new"; }, std::nullopt, false},
        {"a folder with an unreadable manifest",
         [](const TempDir& d) {
             fs::create_directories(d / "broken");
             test_support::write_file(d / "broken" / "manifest.json", "{not json");
             return d / "broken";
         },
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // This creates the folder on disk before the choice is made, since the choice reads its
        // manifest and counts its entries.
        const fs::path folder = c.folder(f.data);
        f.state.config.inventory.target_dir = f.data / c.inventory_folder;
        // Taken after the target folder has been overridden, so a kept inventory is compared with
        // exactly what this case started from.
        const config::ManagedInventory before = f.state.config.inventory;
        f.picked = std::optional<fs::path>{folder};

        ui::choose_folder(f.state);

        EXPECT_EQ(f.picker_titles, std::vector<std::string>{"Choose folder"});
        // Paths compare by their written form, so the folder has to be stored as the picker gave
        // it, including any "..".
        EXPECT_EQ(f.state.config.extension_dir, folder);
        EXPECT_EQ(f.state.config.installed_version, c.version);
        EXPECT_EQ(f.state.config.inventory, c.inventory_kept ? before : config::ManagedInventory{});
        // The known release is forgotten even when the same folder is picked again.
        EXPECT_FALSE(f.state.latest_release);
        EXPECT_EQ(f.state.status_message, "Folder saved.");
        ASSERT_TRUE(f.state.download_offer);
        // The count covers the folder's direct entries: "docs" holds a.txt and sub, so it is 2. A
        // folder that is empty, absent or has a manifest gives no count at all, which is not the
        // same as zero.
        EXPECT_EQ(f.state.download_offer->foreign_entries, c.foreign);
        // Choosing a folder starts no check by itself. It leaves an offer, and the job waits for
        // the user's answer.
        EXPECT_EQ(f.jobs->checks, 0);
        const auto saved = f.saved();
        ASSERT_TRUE(saved);
        // What is on disk must equal the whole configuration in memory, not just the folder.
        EXPECT_EQ(*saved, f.state.config);
    }
}

TEST(UiFolderChoice, CancelFailureAndMissingChooser)
{
    struct Case {
        const char* name;
        // Changes the fixture before the snapshot is taken, so a changed language counts as part
        // of the starting point and not as an effect of the choice.
        std::function<void(Fixture&)> prepare;
        std::string message;
    };
    // A picker that reports failure and one that was never set lead to the same advice in the
    // chosen language. Cancelling leaves the earlier message standing.
    const Case cases[] = {
        {"cancelled", [](Fixture&) {}, "Ready."},
        {"no chooser on the system", [](Fixture& f) { f.picked = core::fail("no folder chooser"); },
         "No folder chooser was found. Install a desktop portal (xdg-desktop-portal), zenity or kdialog."},
        {"no chooser, in Japanese",
         [](Fixture& f) {
             f.picked = core::fail("no folder chooser");
             f.state.config.language = i18n::Language::Ja;
         },
         "フォルダー選択ダイアログが見つかりません。デスクトップポータル（xdg-desktop-portal）、zenity または kdialog をインストールしてください。"},
        {"no chooser wired", [](Fixture& f) { f.state.services.pick_folder = nullptr; },
         "No folder chooser was found. Install a desktop portal (xdg-desktop-portal), zenity or kdialog."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.prepare(f);
        const config::AppConfig before = f.state.config;
        ui::choose_folder(f.state);
        EXPECT_EQ(f.state.config, before);
        // With no folder chosen, the known release stays, no download is offered and nothing is
        // written.
        EXPECT_TRUE(f.state.latest_release);
        EXPECT_FALSE(f.state.download_offer);
        EXPECT_EQ(f.state.status_message, c.message);
        EXPECT_FALSE(f.saved());
    }
}

TEST(UiFolderChoice, SaveFailureReplacesTheMessage)
{
    Fixture f;
    // A file where the configuration's folder should be.
    test_support::write_file(f.data / "blocker", "x");
    // The parent of the configuration file is a regular file, so the folder for it can't be
    // created and the save has to fail.
    f.state.paths = config::AppPaths{f.data / "blocker" / "config.json", f.data / "backups"};
    f.picked = std::optional<fs::path>{f.data / "current"};
    ui::choose_folder(f.state);
    EXPECT_NE(f.state.status_message, "Folder saved.");
    EXPECT_NE(f.state.status_message.find("Could not save configuration"), std::string::npos)
        << f.state.status_message;
    // The choice still takes effect in memory when saving fails, so the download is offered all
    // the same.
    EXPECT_TRUE(f.state.download_offer);
}

TEST(UiLanguage, OnlyAnotherLanguageIsSavedAndAnnounced)
{
    struct Case {
        i18n::Language from, to;
        bool changes;
    };
    // Picking the language already in use must do nothing visible: no message and no file.
    const Case cases[] = {
        {i18n::Language::En, i18n::Language::En, false},
        {i18n::Language::Ja, i18n::Language::Ja, false},
        {i18n::Language::En, i18n::Language::Ja, true},
        {i18n::Language::Tr, i18n::Language::PtBr, true},
        {i18n::Language::Fr, i18n::Language::En, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(i18n::code(c.from)) + " to " + std::string(i18n::code(c.to)));
        Fixture f;
        f.state.config.language = c.from;
        ui::choose_language(f.state, c.to);
        EXPECT_EQ(f.state.config.language, c.to);
        if (c.changes) {
            // The confirmation is written in the language just chosen, not in the one left behind.
            EXPECT_EQ(f.state.status_message, text_of(c.to, TextKey::language_updated));
            ASSERT_TRUE(f.saved());
            EXPECT_EQ(f.saved()->language, c.to);
        } else {
            EXPECT_EQ(f.state.status_message, "Ready.");
            EXPECT_FALSE(f.saved());
        }
    }
}

// Moves the mouse over `area` in a grid until the item `id` is hovered.
std::optional<ImVec2> find_in(HeadlessImGui& imgui, const std::function<void()>& frame, ImGuiID id, ImVec2 min,
                              ImVec2 max, float step = 6.0f)
{
    // Hovering is worked out while a frame is drawn, so every grid point costs a full frame.
    // Points are four times as far apart across as down: a step of 6 gives 24 pixels across, and a
    // narrower control can slip between them, so small targets need a smaller step.
    for (float y = min.y + 2.0f; y < max.y; y += step) {
        for (float x = min.x + 2.0f; x < max.x; x += step * 4.0f) {
            imgui.io().MousePos = {x, y};
            frame();
            // Returns with the mouse still on the item, ready for a click. When nothing matches,
            // the mouse stays at the last point tried, so tests that look at resting colours move
            // it away afterwards.
            if (GImGui->HoveredId == id) return imgui.io().MousePos;
        }
    }
    return std::nullopt;
}

// ImGui hashes a name from its "###" on, so a window can be found by that part whatever its
// translated title is. It also keeps windows that are no longer drawn: finding one doesn't mean it
// is on screen, and its Active flag has to be checked for that.
ImGuiWindow* window_named(const char* name) { return ImGui::FindWindowByName(name); }

ImGuiID label_button_id(ImGuiID window, const std::string& label)
{
    // The view's buttons have the id "button" inside a scope named after their label, so two
    // hashes are chained, starting from the window's id. The label must match byte for byte, with
    // any icon and the two spaces after it.
    return ImHashStr("button", 0, ImHashStr(label.c_str(), label.size(), window));
}

TEST(UiLanguage, MenuOpensInsideTheWindowAndPicks)
{
    struct Case {
        ImVec2 display;
        i18n::Language pick;
    };
    // The short window leaves no room between menu and language button.
    const Case cases[] = {{{880.0f, 580.0f}, i18n::Language::Fr}, {{880.0f, 300.0f}, i18n::Language::Ja}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.display.y) + " high");
        // The ImGui context comes first because the frames below, and every lookup by name or id,
        // work on the current context.
        HeadlessImGui imgui(i18n::Language::En, c.display);
        Fixture f;
        const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
        frame();
        ImGuiWindow* sidebar = window_named("sidebar");
        ASSERT_NE(sidebar, nullptr);
        // The item's id is its name hashed with the window's id as seed, the way ImGui does it, so
        // the sidebar must have been drawn before this can be computed.
        const ImGuiID button = ImHashStr("language", 0, sidebar->ID);
        const auto at = find_in(imgui, frame, button, sidebar->Pos,
                                {sidebar->Pos.x + sidebar->Size.x, sidebar->Pos.y + sidebar->Size.y});
        ASSERT_TRUE(at);
        test_support::click_at(imgui, *at, frame);
        ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
        // The open menu is taken from ImGui's popup stack, which spares the test from knowing the
        // window's name.
        ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
        ASSERT_NE(menu, nullptr);
        // All four edges must be within the display, also at 300 high, where the menu can't simply
        // sit above its button.
        EXPECT_GE(menu->Pos.x, 0.0f);
        EXPECT_GE(menu->Pos.y, 0.0f);
        EXPECT_LE(menu->Pos.x + menu->Size.x, c.display.x);
        EXPECT_LE(menu->Pos.y + menu->Size.y, c.display.y);
        EXPECT_GE(menu->Size.x, 220.0f);

        const std::string name(i18n::display_name(c.pick));
        // Each entry's id is the language's own display name, so it doesn't depend on the current
        // language.
        const ImGuiID item = ImHashStr(name.c_str(), 0, menu->ID);
        const auto item_at = find_in(imgui, frame, item, menu->Pos,
                                     {menu->Pos.x + menu->Size.x, menu->Pos.y + menu->Size.y}, 4.0f);
        ASSERT_TRUE(item_at);
        test_support::click_at(imgui, *item_at, frame);
        EXPECT_EQ(f.state.config.language, c.pick);
        EXPECT_EQ(f.state.status_message, text_of(c.pick, TextKey::language_updated));
        EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    }
}

TEST(UiDownloadConfirmation, DownloadAndNotNow)
{
    struct Case {
        const char* name;
        bool download;
        bool busy;
        int checks;
        bool update_after_check;
    };
    // When a check is already running, Download starts no second one but marks the running one to
    // be followed by an update. That is why the count is 0 while the update is still expected.
    const Case cases[] = {
        {"Download", true, false, 1, true},
        {"Download while a job runs", true, true, 0, true},
        {"Not now", false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessImGui imgui;
        Fixture f;
        if (c.busy) f.state.job = test_support::running_check();
        f.state.download_offer = app::DownloadOffer{};
        const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
        frame();
        // ImGui sizes and places a window from the content measured in the frame before, so the
        // second frame gives the position to test.
        frame();
        ImGuiWindow* window = window_named("###download_confirmation");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Active);
        // Centred across the display, and clear of the folder path it asks about.
        EXPECT_NEAR(window->Pos.x + window->Size.x / 2.0f, 550.0f, 1.0f);
        EXPECT_GE(window->Size.x, 360.0f);
        // The view reports where it last drew the folder's path, which lets the test compare real
        // positions without repeating the layout. The dialog must lie wholly below or wholly above
        // that line.
        const auto line = ui::drawn_folder_line();
        ASSERT_TRUE(line);
        EXPECT_TRUE(window->Pos.y >= line->bottom || window->Pos.y + window->Size.y <= line->top)
            << window->Pos.y << " + " << window->Size.y << " against " << line->top << ".." << line->bottom;
        EXPECT_GE(window->Pos.y, 0.0f);
        EXPECT_LE(window->Pos.y + window->Size.y, 700.0f);

        // Download carries an icon before its text and "Not now" doesn't. As the label is part of
        // the button's id, both forms have to be built exactly as they are drawn.
        const std::string label =
            c.download ? theme::glyph(theme::icon::download_simple) + "  " + text_of(i18n::Language::En,
                                                                                      TextKey::confirm_download)
                       : text_of(i18n::Language::En, TextKey::confirm_not_now);
        const auto at = find_in(imgui, frame, label_button_id(window->ID, label), window->Pos,
                                {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y}, 4.0f);
        ASSERT_TRUE(at) << window->Pos.x << "," << window->Pos.y << " " << window->Size.x << "x" << window->Size.y;
        test_support::click_at(imgui, *at, frame);
        EXPECT_FALSE(f.state.download_offer);
        EXPECT_EQ(f.jobs->checks, c.checks);
        EXPECT_EQ(update_follows_check(f.state), c.update_after_check);
        // The update itself is not started by the click: it waits for the check to finish.
        EXPECT_EQ(f.jobs->updates, 0);
        frame();
        ImGuiWindow* after = window_named("###download_confirmation");
        // Either result is fine, as ImGui may keep the closed window in its list. What matters is
        // that it is no longer drawn.
        EXPECT_TRUE(after == nullptr || !after->Active);
    }
}

TEST(UiDownloadConfirmation, StaysClearOfTheFolderPathInEveryWindowSize)
{
    for (const ImVec2 display : {ImVec2{880.0f, 580.0f}, ImVec2{1000.0f, 680.0f}, ImVec2{1600.0f, 1000.0f},
                                 ImVec2{880.0f, 400.0f}}) {
        SCOPED_TRACE(std::to_string(display.x) + " x " + std::to_string(display.y));
        HeadlessImGui imgui(i18n::Language::En, display);
        Fixture f;
        // Twelve other files make the dialog ask about a folder with foreign content, so this
        // question is placed as well as the plain one tested above.
        f.state.download_offer = app::DownloadOffer{.foreign_entries = 12};
        for (int frame = 0; frame < 3; ++frame) imgui.frame([&] { ui::draw_window(f.state); });
        const ImGuiWindow* window = window_named("###download_confirmation");
        ASSERT_NE(window, nullptr);
        const auto line = ui::drawn_folder_line();
        ASSERT_TRUE(line);
        // Two rectangles are apart if one lies wholly above, below, left or right of the other.
        // Sitting beside the path is accepted here too, not just above or below it.
        const bool apart = window->Pos.y >= line->bottom || window->Pos.y + window->Size.y <= line->top ||
                           window->Pos.x >= line->right || window->Pos.x + window->Size.x <= line->left;
        EXPECT_TRUE(apart) << window->Pos.y << " + " << window->Size.y << " against " << line->top << ".."
                           << line->bottom;
        EXPECT_GE(window->Pos.y, 0.0f);
    }
}

TEST(UiDownloadConfirmation, AFolderOfOtherFilesOffersASubfolder)
{
    HeadlessImGui imgui;
    Fixture f;
    const fs::path documents = f.data / "Documents";
    test_support::write_file(documents / "letter.txt", "dear");
    test_support::write_file(documents / "photos" / "a.jpg", "jpg");
    test_support::write_file(documents / ".hidden", "h");
    f.picked = std::optional<fs::path>{documents};
    ui::choose_folder(f.state);
    ASSERT_TRUE(f.state.download_offer);
    // The three entries are letter.txt, the photos folder and the hidden file. The picture inside
    // photos isn't counted, as only the top level matters.
    EXPECT_EQ(f.state.download_offer->foreign_entries, 3u);

    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();
    frame();
    ImGuiWindow* window = window_named("###download_confirmation");
    ASSERT_NE(window, nullptr);
    // This button has no icon, so the bare text is its label.
    const std::string label(i18n::texts_for(i18n::Language::En).confirm_use_subfolder);
    const auto at = find_in(imgui, frame, label_button_id(window->ID, label), window->Pos,
                            {window->Pos.x + window->Size.x, window->Pos.y + window->Size.y}, 4.0f);
    ASSERT_TRUE(at);
    test_support::click_at(imgui, *at, frame);

    // The subfolder is appended to the folder the user picked and becomes the extension folder, in
    // memory and in the saved file.
    const fs::path subfolder = documents / "Veltrano Extension";
    EXPECT_EQ(f.state.config.extension_dir, subfolder);
    EXPECT_FALSE(f.state.download_offer);
    EXPECT_TRUE(update_follows_check(f.state));
    // One click accepts the subfolder and starts the check that the update follows, without asking
    // a second time.
    EXPECT_EQ(f.jobs->checks, 1);
    ASSERT_TRUE(f.saved());
    EXPECT_EQ(f.saved()->extension_dir, subfolder);
    // The user's files are where they were; nothing is written before the download.
    EXPECT_EQ(test_support::read_file(documents / "letter.txt"), "dear");
    EXPECT_FALSE(fs::exists(subfolder));
}

TEST(UiFolderCard, ChooseFolderButtonRunsThePickerUnlessBusy)
{
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        HeadlessImGui imgui;
        Fixture f;
        if (busy) f.state.job = test_support::running_check();
        // The picker answers with the folder already set, so a successful click changes little
        // beyond the message and the offer.
        f.picked = std::optional<fs::path>{f.data / "current"};
        const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
        frame();
        ImGuiWindow* central = window_named("central");
        ASSERT_NE(central, nullptr);
        // The central window has a single child, the scrolling area that holds the cards. Its id
        // is the seed for the buttons' ids, so the test can't go on if the layout differs.
        ASSERT_EQ(central->DC.ChildWindows.Size, 1);
        ImGuiWindow* area = central->DC.ChildWindows[0];
        const std::string label =
            theme::glyph(0xE256) + "  " + text_of(i18n::Language::En, TextKey::choose_folder);
        const ImGuiID id = label_button_id(area->ID, label);
        // The left column's lower part.
        const ImVec2 min{area->Pos.x, area->Pos.y + 150.0f};
        const auto at = find_in(imgui, frame, id, min, {area->Pos.x + area->Size.x / 2.0f, area->Pos.y + 500.0f});
        // This holds while a job runs too: the button stays in place and can be hovered, and only
        // the click has no effect.
        ASSERT_TRUE(at);
        test_support::click_at(imgui, *at, frame);
        if (busy) {
            EXPECT_EQ(f.picker_calls, 0);
            EXPECT_FALSE(f.state.download_offer);
            continue;
        }
        EXPECT_EQ(f.picker_calls, 1);
        EXPECT_TRUE(f.state.download_offer);
        EXPECT_EQ(f.state.status_message, "Folder saved.");
    }
}

TEST(UiStatusCard, RestoreIsOfferedBesideTheActionsWhenAPackageIsKept)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "nothing kept");
        HeadlessImGui imgui;
        Fixture f;
        f.state.paths->packages_dir = f.data / "packages";
        // The current package alone offers nothing. The button depends on a previous one, and its
        // label names that version.
        f.state.kept_packages.current = installer::KeptPackage{"1.2.0", std::string(64, 'b'), f.data / "current"};
        if (kept) f.state.kept_packages.previous = installer::KeptPackage{"1.1.0", std::string(64, 'a'), f.data / "current"};
        const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
        frame();
        ImGuiWindow* central = window_named("central");
        ASSERT_NE(central, nullptr);
        ASSERT_EQ(central->DC.ChildWindows.Size, 1);
        ImGuiWindow* area = central->DC.ChildWindows[0];
        const auto at = find_in(imgui, frame, label_button_id(area->ID, "Restore 1.1.0"), area->Pos,
                                {area->Pos.x + area->Size.x, area->Pos.y + 260.0f});
        // Without a previous package the sweep covers the same area and must come back empty. The
        // click below is then skipped.
        EXPECT_EQ(at.has_value(), kept);
        if (!at) continue;
        test_support::click_at(imgui, *at, frame);
        // Restoring runs through the same job as an update and is told apart by a flag in the
        // job's state.
        EXPECT_EQ(f.jobs->updates, 1);
        const auto* update = std::get_if<app::Updating>(&f.state.job);
        ASSERT_NE(update, nullptr);
        EXPECT_TRUE(update->restoring);
        EXPECT_EQ(f.state.status_message, "Restoring 1.1.0...");
    }
}

// Regression: a failure's cause showed only in the status line's tooltip, as the line cuts
// a long message to its width. The status card now writes it out: the longer the failure,
// the more of the card is drawn in the error colour; nothing of the kind for other kinds.
TEST(UiStatusCard, AFailureIsWrittenOutInFull)
{
    const auto error_colour = theme::packed(ui::kind_look(app::StatusKind::Error).colour);
    // Each call builds its own context and fixture, so the vertex counts of different messages can
    // be compared without leftovers from an earlier drawing.
    const auto coloured_vertices = [&](bool failed, const std::string& message) {
        HeadlessImGui imgui;
        Fixture f;
        f.state.job = app::Idle{.after_failure = failed};
        f.state.status_message = message;
        imgui.frame([&] { ui::draw_window(f.state); });
        imgui.frame([&] { ui::draw_window(f.state); });
        ImGuiWindow* central = window_named("central");
        std::size_t count = 0;
        // The cards are drawn into the child's own draw list, so the central window's list would
        // not contain the message.
        if (central == nullptr || central->DC.ChildWindows.Size != 1) return count;
        for (const ImDrawVert& vertex : central->DC.ChildWindows[0]->DrawList->VtxBuffer)
            count += vertex.col == error_colour ? 1 : 0;
        return count;
    };
    const std::string cause(60, 'x');
    const std::size_t short_failure = coloured_vertices(true, "Error: x");
    const std::size_t long_failure = coloured_vertices(true, "Error: " + cause);
    // ImGui draws each visible character as a quad with four vertices. The long cause has 60
    // letters against one, so at least 59 * 4 = 236 more vertices must have the error colour.
    EXPECT_GE(long_failure, short_failure + 4 * (cause.size() - 1));
    // Without a failure the message's length must make no difference to the amount of error colour
    // in the card.
    EXPECT_EQ(coloured_vertices(false, "Error: " + cause), coloured_vertices(false, "Error: x"));
}

TEST(UiStatusBar, ALinkBesideABackupMessageOpensTheRun)
{
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "the message names the run" : "another message");
        HeadlessImGui imgui;
        Fixture f;
        std::vector<fs::path> opened;
        f.state.services.open_folder = [&](const fs::path& folder) -> core::Result<> {
            opened.push_back(folder);
            return {};
        };
        const fs::path run = f.data / "backups" / "backup-1";
        f.state.status_message = "Updated to 1.3.0. Reload the extension if needed. Backup: " + run.string();
        // The note keeps the message it belongs to together with the backup's folder. Once the
        // status shows another text the two no longer match, and the link has to go away.
        f.state.backup_note = app::AppState::BackupNote{run, f.state.status_message};
        if (!named) f.state.status_message = "Folder saved.";
        const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
        frame();
        ImGuiWindow* bar = window_named("status_bar");
        ASSERT_NE(bar, nullptr);
        // A step of 3 puts the points 12 pixels apart, as the link is a small target in a thin
        // bar.
        const auto at = find_in(imgui, frame, ImHashStr("open_backup", 0, bar->ID), bar->Pos,
                                {bar->Pos.x + bar->Size.x, bar->Pos.y + bar->Size.y}, 3.0f);
        EXPECT_EQ(at.has_value(), named);
        if (!at) continue;
        test_support::click_at(imgui, *at, frame);
        // Exactly one folder is opened, and it is the one in the note, with no parsing of the
        // message needed.
        EXPECT_EQ(opened, std::vector<fs::path>{run});
    }
}

// Clicks the side bar's "Release notes" link.
void click_release_notes_link(HeadlessImGui& imgui, const std::function<void()>& frame)
{
    ImGuiWindow* sidebar = window_named("sidebar");
    // A failed assertion returns from this helper and not from the test calling it. The caller
    // goes on, and its own checks then fail as well.
    ASSERT_NE(sidebar, nullptr);
    const auto at = find_in(imgui, frame, ImHashStr("nav_release_notes", 0, sidebar->ID), sidebar->Pos,
                            {sidebar->Pos.x + sidebar->Size.x, sidebar->Pos.y + 300.0f});
    ASSERT_TRUE(at);
    test_support::click_at(imgui, *at, frame);
}

TEST(UiReleaseNotes, LinkOpensTheSectionAndScrollsToItOnce)
{
    struct Case {
        const char* name;
        std::optional<std::string> notes;
        bool already_open;
        bool drawn;
    };
    const std::string long_notes = "# 1.3.0\n\n" + std::string(40, '\n') + "- **fixed** [a link](https://x)\n";
    // The blank case includes an ideographic space, which counts as white space too: such notes
    // are treated like no notes, and the section isn't drawn.
    const Case cases[] = {
        {"closed section", long_notes, false, true},
        {"open section stays open", long_notes, true, true},
        {"blank notes", " \n\t\u3000\n", false, false},
        {"no notes", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Short, so the section lies below the visible part of the central area.
        HeadlessImGui imgui(i18n::Language::En, {880.0f, 420.0f});
        Fixture f;
        f.state.latest_release = release("1.3.0", c.notes);
        f.state.ui_memory.set_flag(ui::k_release_notes_section, c.already_open);
        const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
        frame();
        click_release_notes_link(imgui, frame);
        // The link opens the section in the stored state even if there is nothing to draw yet, so
        // it is already open when notes arrive.
        EXPECT_TRUE(f.state.ui_memory.get_flag(ui::k_release_notes_section, false));
        // The request waits until the section is drawn.
        EXPECT_EQ(f.state.scroll_to.has_value(), !c.drawn);
        ImGuiWindow* central = window_named("central");
        ASSERT_NE(central, nullptr);
        ImGuiWindow* area = central->DC.ChildWindows[0];
        if (c.drawn) {
            // A scroll position above zero shows that the area moved to the section. Without a
            // section there is no target, and the area stays at the top.
            EXPECT_GT(area->Scroll.y, 0.0f);
        } else {
            EXPECT_EQ(area->Scroll.y, 0.0f);
        }
    }
}

TEST(UiReleaseNotes, PendingRequestIsTakenWhenNotesArrive)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 420.0f});
    Fixture f;
    // With no release there is no notes section, so the request made by the link has nowhere to go
    // and stays pending.
    f.state.latest_release.reset();
    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();
    click_release_notes_link(imgui, frame);
    ASSERT_EQ(f.state.scroll_to, std::string(ui::k_release_notes_section));
    f.state.latest_release = release("1.3.0", "\n\nleading blank lines, Ελληνικά, 日本語");
    frame();
    EXPECT_FALSE(f.state.scroll_to);
    // The request is taken in the frame that draws the section, but ImGui applies a new scroll
    // position at the start of the next one, so the offset shows after another frame.
    frame();
    EXPECT_GT(window_named("central")->DC.ChildWindows[0]->Scroll.y, 0.0f);
    // Another section's request is left alone.
    f.state.scroll_to = "elsewhere";
    frame();
    EXPECT_EQ(f.state.scroll_to, "elsewhere");
}

TEST(UiReleaseNotes, BodyIsA220HighAreaThatWrapsAndScrolls)
{
    struct Case {
        const char* name;
        std::string notes;
        bool scrolls;
    };
    const Case cases[] = {
        {"one short line", "Fixed a typo.", false},
        {"a line far wider than the body", std::string(60, 'x') + " " + std::string(60, 'y') + " end", false},
        {"many paragraphs", [] {
             std::string text;
             for (int i = 0; i < 40; ++i) text += "Paragraph " + std::to_string(i) + "\n\n";
             return text;
         }(), true},
        {"blank lines alone do not make the notes longer", std::string(60, '\n') + "last", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessImGui imgui(i18n::Language::En, {880.0f, 900.0f});
        Fixture f;
        f.state.latest_release = release("1.3.0", c.notes);
        f.state.ui_memory.set_flag(ui::k_release_notes_section, true);
        for (int i = 0; i < 3; ++i) imgui.frame([&] { ui::draw_window(f.state); });

        // ImGui builds a child window's full name from its parent's name, its own and an id, so
        // the body is found by the part in the middle.
        const ImGuiWindow* body = nullptr;
        for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(window->Name).find("release_notes_body") != std::string_view::npos) body = window;
        ASSERT_NE(body, nullptr);
        EXPECT_FLOAT_EQ(body->Size.y, 220.0f);
        // The scroll range is zero when the content fits. Sixty newlines before one word count as
        // a single paragraph, so that case must not scroll.
        EXPECT_EQ(body->ScrollMax.y > 0.0f, c.scrolls);
        // Wrapped: nothing runs past the area's width.
        EXPECT_LE(body->ContentSize.x, body->Size.x);
        EXPECT_EQ(body->ScrollMax.x, 0.0f);
    }
}

// Regression: a table's cells were one line with separators, so its columns did not line
// up. The second column's code spans (drawn on a raised fill) now start at one x in every
// row, whatever the first column holds, also where the table must be squeezed.
TEST(UiReleaseNotes, TableColumnsLineUp)
{
    const auto blocks = ui::markdown::parse("| Change | Issue |\n|---|---|\n| a | `#1` |\n"
                                            "| a much longer description of a change | `#22` |\n| b | `#333` |\n");
    for (const float width : {600.0f, 180.0f}) {
        SCOPED_TRACE(width);
        HeadlessImGui imgui;
        std::vector<float> starts;
        imgui.frame_in_window([&] {
            ImDrawList& list = *ImGui::GetWindowDrawList();
            // Remembers how many vertices the window had before, so the loop looks only at what
            // the Markdown view adds.
            const int first = list.VtxBuffer.Size;
            (void)ui::draw_markdown(blocks, width, [](std::string_view) { return false; });
            // Each code fill is a rounded rectangle of the raised colour, a run of vertices
            // of its own: its leftmost vertex.
            const ImU32 raised = theme::packed(theme::palette::raised);
            bool in_fill = false;
            for (int i = first; i < list.VtxBuffer.Size; ++i) {
                const ImDrawVert& vertex = list.VtxBuffer[i];
                // The anti-aliased fringe has the colour without its alpha.
                if ((vertex.col & ~IM_COL32_A_MASK) != (raised & ~IM_COL32_A_MASK)) {
                    in_fill = false;
                    continue;
                }
                // A run starts at the first raised vertex after one of another colour and adds an
                // entry; the line below then lowers that entry to the leftmost point of the run.
                // For raised, raised, text, raised there are two entries.
                if (!in_fill) starts.push_back(vertex.pos.x);
                starts.back() = std::min(starts.back(), vertex.pos.x);
                in_fill = true;
            }
        });
        // Three rows have a code span each, so at least three fills are expected. This also keeps
        // the comparison with the first entry from reading an empty list.
        ASSERT_GE(starts.size(), 3u);
        for (const float x : starts) EXPECT_NEAR(x, starts.front(), 0.5f);
    }
}

TEST(UiReleaseNotes, HeaderTogglesTheStoredState)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 900.0f});
    Fixture f;
    f.state.latest_release = release("1.3.0", "notes");
    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();
    ImGuiWindow* area = window_named("central")->DC.ChildWindows[0];
    const ImGuiID header = ImHashStr("release_notes_header", 0, area->ID);
    // The sweep covers the left 200 pixels over the full height, which is enough to meet the
    // header wherever the cards above it end.
    const auto at = find_in(imgui, frame, header, area->Pos, {area->Pos.x + 200.0f, area->Pos.y + area->Size.y});
    ASSERT_TRUE(at);
    // The section starts closed as nothing is stored for it, so the first click opens it. The
    // position found once serves all three clicks, because the body opens below the header and
    // doesn't move it.
    for (const bool expected : {true, false, true}) {
        SCOPED_TRACE(expected);
        test_support::click_at(imgui, *at, frame);
        // The fallback passed in is the opposite of the expected value, so the check fails if the
        // state was not stored at all.
        EXPECT_EQ(f.state.ui_memory.get_flag(ui::k_release_notes_section, !expected), expected);
        EXPECT_EQ(f.state.ui_memory.get(ui::k_release_notes_section), expected ? "1" : "0");
    }
}

TEST(UiSidebar, DrawsInShortAndTallWindowsInEveryLanguage)
{
    for (const float height : {200.0f, 580.0f, 1200.0f}) {
        HeadlessImGui imgui(i18n::Language::En, {880.0f, height});
        // One context, built for English, draws every language in turn. The fonts must cover them
        // all, or a rebuild would be asked for after a switch.
        for (const i18n::Language language : i18n::k_languages) {
            SCOPED_TRACE(std::string(i18n::code(language)) + " " + std::to_string(height));
            Fixture f;
            f.state.config.language = language;
            // With the login switch, whose label is the longest line at the bottom.
            f.state.services.login_start = {.read = [] { return core::Result<bool>(true); },
                                            .write = [](bool) { return core::Result<>(); }};
            for (int i = 0; i < 3; ++i) imgui.frame([&] { ui::draw_window(f.state); });
            EXPECT_FALSE(theme::fonts_need_rebuild());
        }
    }
}

// The box around the side bar's vertices of exactly `colour` within the rows [from_y, to_y).
// Anti-aliased fills put these vertices half a pixel inside the shape, with a fringe fading
// to transparent around them: the shape's own size is one pixel more.
struct Box {
    bool found = false;
    // The limits start inside out, so the first matching vertex sets both corners. If nothing
    // matches the sizes are meaningless, and callers check `found` first.
    ImVec2 min{1e9f, 1e9f};
    ImVec2 max{-1e9f, -1e9f};
    // A fill 48 wide from x = 20 to 68 has its solid vertices at 20.5 and 67.5. Their distance is
    // 47, and adding 1 gives the 48 that was drawn.
    [[nodiscard]] float width() const { return max.x - min.x + 1.0f; }
    [[nodiscard]] float height() const { return max.y - min.y + 1.0f; }
    [[nodiscard]] float top() const { return min.y - 0.5f; }
    [[nodiscard]] float bottom() const { return max.y + 0.5f; }
};
Box sidebar_box(theme::Rgb colour, float from_y = -1e9f, float to_y = 1e9f)
{
    const ImGuiWindow* sidebar = ImGui::FindWindowByName("sidebar");
    Box box;
    if (sidebar == nullptr) return box;
    // The comparison includes the alpha, so the transparent fringe vertices, which share the
    // fill's red, green and blue, are left out.
    const ImU32 wanted = theme::packed(colour);
    for (const ImDrawVert& vertex : sidebar->DrawList->VtxBuffer) {
        if (vertex.col != wanted || vertex.pos.y < from_y || vertex.pos.y >= to_y) continue;
        box.found = true;
        box.min = {std::min(box.min.x, vertex.pos.x), std::min(box.min.y, vertex.pos.y)};
        box.max = {std::max(box.max.x, vertex.pos.x), std::max(box.max.y, vertex.pos.y)};
    }
    return box;
}

TEST(UiSidebar, MarkLinksAndBottomBlockSitWhereTheyShould)
{
    constexpr theme::Rgb active_fill{22, 45, 85};
    // Kept across the loop: the run at 300 high records the content's height, and the run at 250
    // must find the same value. The heights therefore have to stay in this order.
    float short_content_height = 0.0f;
    for (const float height : {1000.0f, 300.0f, 250.0f}) {
        SCOPED_TRACE(height);
        HeadlessImGui imgui(i18n::Language::En, {880.0f, height});
        Fixture f;
        // Parks the mouse over the central area, so neither link is hovered when the resting
        // colours are examined.
        imgui.io().MousePos = {600.0f, 10.0f};
        for (int i = 0; i < 3; ++i) imgui.frame([&] { ui::draw_window(f.state); });

        // The mark: a 48 x 48 blue square near the top.
        const Box square = sidebar_box(theme::palette::accent, 0.0f, 80.0f);
        ASSERT_TRUE(square.found);
        EXPECT_NEAR(square.width(), 48.0f, 0.01f);
        EXPECT_NEAR(square.height(), 48.0f, 0.01f);

        // "Update" is the active link: its fill spans the content width, 42 high; the other
        // link has no fill at rest.
        const Box active = sidebar_box(active_fill);
        ASSERT_TRUE(active.found);
        EXPECT_NEAR(active.height(), 42.0f, 0.01f);
        EXPECT_GT(active.width(), 180.0f);
        EXPECT_FALSE(sidebar_box(theme::palette::raised, active.bottom(), active.bottom() + 60.0f).found);

        // Hovering the second link gives it the raised fill, the same size.
        imgui.io().MousePos = {active.min.x + 30.0f, active.bottom() + 4.0f + ImGui::GetStyle().ItemSpacing.y + 21.0f};
        for (int i = 0; i < 2; ++i) imgui.frame([&] { ui::draw_window(f.state); });
        const Box hovered = sidebar_box(theme::palette::raised, active.bottom(), active.bottom() + 60.0f);
        ASSERT_TRUE(hovered.found);
        // 4 px of space after the toolkit's own spacing between items.
        EXPECT_NEAR(hovered.top(), active.bottom() + 4.0f + ImGui::GetStyle().ItemSpacing.y, 0.01f);
        EXPECT_NEAR(hovered.height(), 42.0f, 0.01f);

        // The version label closes the panel at its bottom. In windows too short for the
        // menu and the bottom block together, the spacer shrinks to nothing (and never below),
        // so the panel's content is as tall as the two blocks, whatever the height.
        const ImGuiWindow& sidebar = *ImGui::FindWindowByName("sidebar");
        // Only the tall window has room to spare, so only there must the label lie within 40
        // pixels of the lower edge. In the short ones the content is taller than the window.
        if (height > 900.0f) {
            const Box version = sidebar_box(theme::palette::dim_text);
            ASSERT_TRUE(version.found);
            EXPECT_GT(version.max.y, height - 40.0f);
            EXPECT_LE(version.max.y, height);
        } else if (short_content_height == 0.0f) {
            short_content_height = sidebar.ContentSize.y;
            EXPECT_GT(short_content_height, height);
        } else {
            EXPECT_FLOAT_EQ(sidebar.ContentSize.y, short_content_height);
        }
    }
}


// The bounding box of the vertices in `window`'s draw list that have `colour`; nothing when
// none has.
std::optional<ImRect> painted(const ImGuiWindow& window, theme::Rgb colour, std::uint8_t alpha = 255)
{
    std::optional<ImRect> box;
    const ImU32 wanted = theme::packed(colour, alpha);
    for (const ImDrawVert& vertex : window.DrawList->VtxBuffer) {
        if (vertex.col != wanted) continue;
        // The box starts as the first matching vertex. Growing it from a default rectangle would
        // always take in the origin.
        if (!box) box = ImRect(vertex.pos, vertex.pos);
        else box->Add(vertex.pos);
    }
    return box;
}

TEST(UiDownloadConfirmation, ContentIsInsetFromTheBorderAndNothingIsClipped)
{
    for (const i18n::Language language : {i18n::Language::En, i18n::Language::Ja, i18n::Language::Fr}) {
        SCOPED_TRACE(std::string(i18n::code(language)));
        HeadlessImGui imgui(language, {880.0f, 580.0f});
        Fixture f;
        f.state.config.language = language;
        f.state.download_offer = app::DownloadOffer{};
        // The dialog's size and position settle over the first frames, and the vertex lists read
        // below hold the last one.
        for (int i = 0; i < 3; ++i) imgui.frame([&] { ui::draw_window(f.state); });
        ImGuiWindow* window = window_named("###download_confirmation");
        ASSERT_NE(window, nullptr);
        const ImRect frame = window->Rect();
        const float title_bottom = window->TitleBarRect().Max.y;

        // The question (secondary text) and both buttons (the primary's accent fill, the
        // secondary's raised fill) keep the margin on every side they face.
        const auto question = painted(*window, theme::palette::secondary_text);
        const auto download = painted(*window, theme::palette::accent);
        const auto not_now = painted(*window, theme::palette::raised);
        ASSERT_TRUE(question && download && not_now);
        // (less a fraction of a point: a letter may reach a little left of its origin)
        EXPECT_GE(question->Min.x - frame.Min.x, 24.0f - 0.5f);
        EXPECT_GE(question->Min.y - title_bottom, 24.0f - 4.0f); // the font's own line gap above the letters
        EXPECT_GE(download->Min.x - frame.Min.x, 24.0f);
        EXPECT_GE(frame.Max.y - download->Max.y, 24.0f);
        EXPECT_GE(frame.Max.x - not_now->Max.x, 24.0f - 1.0f);
        EXPECT_GE(frame.Max.y - not_now->Max.y, 24.0f);
        // Nothing reaches outside what the window shows.
        for (const ImRect& part : {*question, *download, *not_now}) EXPECT_TRUE(window->InnerClipRect.Contains(part));
        // The window keeps no padding of its own: the title bar spans it.
        EXPECT_EQ(window->WindowPadding.x, 0.0f);
    }
}

// Regression: the question's title bar kept Dear ImGui's default blue (41, 74, 122).
TEST(UiDownloadConfirmation, TheTitleBarIsInTheThemesColours)
{
    HeadlessImGui imgui;
    Fixture f;
    f.state.download_offer = app::DownloadOffer{};
    imgui.frame([&] { ui::draw_window(f.state); });
    imgui.frame([&] { ui::draw_window(f.state); });
    ImGuiWindow* window = window_named("###download_confirmation");
    ASSERT_NE(window, nullptr);
    const ImRect title = window->TitleBarRect();
    const ImU32 themed = theme::packed(theme::palette::panel);
    const ImU32 default_blue = IM_COL32(41, 74, 122, 255);
    // Counts the panel colour within the title bar. The absence of the default blue proves little
    // by itself, as it would also hold if no title bar were drawn.
    std::size_t in_title = 0;
    for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) {
        EXPECT_NE(vertex.col, default_blue);
        if (vertex.col == themed && title.Contains(vertex.pos)) ++in_title;
    }
    EXPECT_GT(in_title, 0u);
}

TEST(UiDownloadConfirmation, EscapeIsNotNow)
{
    HeadlessImGui imgui;
    Fixture f;
    f.state.download_offer = app::DownloadOffer{};
    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();
    imgui.press_key(ImGuiKey_Escape, frame);
    // Closing with the keyboard has to drop the offer in the state too, or the question would come
    // back in the next frame.
    EXPECT_FALSE(f.state.download_offer);
    EXPECT_FALSE(update_follows_check(f.state));
    EXPECT_EQ(f.jobs->checks, 0);
}

TEST(UiLanguage, MenuIsInPlaceFromItsFirstFrameAndEscapeClosesIt)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 580.0f});
    Fixture f;
    // Where the menu is drawn in each frame it is visible.
    std::vector<ImRect> shown;
    // Every frame of this test goes through here, including those run by the sweep, the click and
    // the key press, so no visible position of the menu is missed.
    const auto frame = [&] {
        imgui.frame([&] { ui::draw_window(f.state); });
        if (GImGui->OpenPopupStack.Size == 0) return;
        const ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
        // ImGui may keep a new window hidden while it measures it. Those frames are left out,
        // since the user sees nothing of them.
        if (menu && menu->Active && !menu->Hidden) shown.push_back(menu->Rect());
    };
    frame();
    ImGuiWindow* sidebar = window_named("sidebar");
    const ImGuiID button = ImHashStr("language", 0, sidebar->ID);
    const auto at = find_in(imgui, frame, button, sidebar->Pos,
                            {sidebar->Pos.x + sidebar->Size.x, sidebar->Pos.y + sidebar->Size.y});
    ASSERT_TRUE(at);
    // Drops anything recorded while searching for the button, so the list begins with the menu
    // opened by the click.
    shown.clear();
    test_support::click_at(imgui, *at, frame);
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_GE(shown.size(), 3u);
    const ImRect settled = shown.back();
    // Above the button, inside the window, the same from the first frame on.
    EXPECT_LE(settled.Max.y, at->y);
    EXPECT_GE(settled.Min.y, 0.0f);
    for (const ImRect& rect : shown) {
        EXPECT_FLOAT_EQ(rect.Min.x, settled.Min.x);
        EXPECT_FLOAT_EQ(rect.Min.y, settled.Min.y);
        EXPECT_FLOAT_EQ(rect.GetHeight(), settled.GetHeight());
    }

    imgui.press_key(ImGuiKey_Escape, frame);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    // Leaving with Escape is not a choice: the language stays and nothing is saved.
    EXPECT_EQ(f.state.config.language, i18n::Language::En);
    EXPECT_FALSE(f.saved());
}

// Release notes with every construct the view draws.
constexpr const char* k_markdown_sample = R"(## What's new in 1.3.0

A **bold** claim, an *emphasised* one, ~~a struck one~~ and `inline code`.
Read [the changelog](https://example.org/changes) or the
[local copy](file:///etc/passwd), or http://plain.example.org/.

1. First step
2. Second step
   - nested point
   - [x] done task

> Reload the extension after updating.
> > Quoted twice.

```
int main() { return 0; }
```

| File | Change |
|------|--------|
| `popup.html` | new text |

---

![the popup, now blue](popup.png) 日本語のテキストと **太字**。
)";

TEST(UiReleaseNotes, MarkdownSampleDrawsWithBakedSizesInEveryLanguage)
{
    for (const i18n::Language language : i18n::k_languages) {
        SCOPED_TRACE(std::string(i18n::code(language)));
        HeadlessImGui imgui(language, {880.0f, 1400.0f});
        Fixture f;
        f.state.config.language = language;
        f.state.latest_release = release("1.3.0", k_markdown_sample);
        f.state.ui_memory.set_flag(ui::k_release_notes_section, true);
        // The question is open on top of the notes, so the text sizes of both are drawn and
        // included in the check for fonts.
        f.state.download_offer = app::DownloadOffer{};
        for (int i = 0; i < 3; ++i) imgui.frame([&] { ui::draw_window(f.state); });
        // Every size the window draws has a font of its own: none is scaled from another.
        EXPECT_TRUE(theme::unbaked_sizes_drawn().empty())
            << theme::unbaked_sizes_drawn().size() << " sizes, first " << theme::unbaked_sizes_drawn()[0].second;
        const ImGuiWindow* body = nullptr;
        for (const ImGuiWindow* window : GImGui->Windows)
            if (std::string_view(window->Name).find("release_notes_body") != std::string_view::npos) body = window;
        ASSERT_NE(body, nullptr);
        EXPECT_FLOAT_EQ(body->Size.y, 220.0f);
        // The sample is taller than the body and has to scroll down, but no part of it, the table
        // and code included, may need sideways scrolling.
        EXPECT_GT(body->ScrollMax.y, 0.0f);
        EXPECT_EQ(body->ScrollMax.x, 0.0f);
        // Links drawn in the accent colour, the code block on the raised fill.
        EXPECT_TRUE(painted(*body, theme::palette::accent));
        EXPECT_TRUE(painted(*body, theme::palette::raised));
    }
}

TEST(UiReleaseNotes, OnlyHttpsLinksOpenAndAFailureIsShown)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 1400.0f});
    Fixture f;
    std::vector<std::string> opened;
    // The callback reads this at the time of the click. Changing it later makes the same link fail
    // without wiring the service again.
    core::Result<> answer{};
    f.state.services.open_url = [&](const std::string& url) -> core::Result<> {
        opened.push_back(url);
        return answer;
    };
    f.state.latest_release = release("1.3.0", "[changes](https://example.org/changes) and [a file](file:///etc/passwd) "
                                               "and www.example.org and http://plain.example.org/ end\n\n"
                                               "[a program](/usr/bin/xterm)");
    f.state.ui_memory.set_flag(ui::k_release_notes_section, true);
    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();
    const ImGuiWindow* body = nullptr;
    for (const ImGuiWindow* window : GImGui->Windows)
        if (std::string_view(window->Name).find("release_notes_body") != std::string_view::npos) body = window;
    ASSERT_NE(body, nullptr);

    // Every clickable thing in the body, by sweeping the mouse over it.
    std::vector<std::pair<ImGuiID, ImVec2>> links;
    // Each point is one frame. The grid is finer than the helper's, as links are only as high as a
    // line of text, and all notes of this test fit in the first 80 pixels.
    for (float y = body->Pos.y + 2.0f; y < body->Pos.y + 80.0f; y += 5.0f) {
        for (float x = body->Pos.x + 2.0f; x < body->Pos.x + body->Size.x; x += 6.0f) {
            imgui.io().MousePos = {x, y};
            frame();
            const ImGuiID hovered = GImGui->HoveredId;
            // An item counts when it has an id and the mouse is over the notes and no other
            // window. A link is hovered at many points, so it is recorded once, with the first
            // position that hit it.
            if (hovered != 0 && GImGui->HoveredWindow == body &&
                std::none_of(links.begin(), links.end(), [&](const auto& link) { return link.first == hovered; }))
                links.emplace_back(hovered, ImVec2{x, y});
        }
    }
    // Only the https link; not the file, the program, the plain http address or the bare
    // www address (which GitHub links with http:).
    ASSERT_EQ(links.size(), 1u);
    test_support::click_at(imgui, links[0].second, frame);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/changes"}));
    // A link that opens leaves the status message alone.
    EXPECT_EQ(f.state.status_message, "Ready.");

    answer = core::fail(core::Error("no such file").with_context("xdg-open nao encontrado"));
    test_support::click_at(imgui, links[0].second, frame);
    // The known system message in the error's context is put into the interface's language, and
    // the cause follows unchanged after the colon.
    EXPECT_EQ(f.state.status_message, "Error: xdg-open not found: no such file");
}

// Controls in the order Tab reaches them, by their ids in the last frame's keyboard focus.
std::vector<ImGuiID> tab_through(HeadlessImGui& imgui, const std::function<void()>& frame, int presses, bool back)
{
    std::vector<ImGuiID> focused;
    for (int i = 0; i < presses; ++i) {
        // With `back` set, Shift is held along with Tab. The focused id is read after every press,
        // so the result has one entry per press, and a zero in it means that nothing had the
        // focus.
        imgui.press_key(ImGuiKey_Tab, frame, back);
        focused.push_back(GImGui->NavId);
    }
    return focused;
}

TEST(UiKeyboard, TabAndShiftTabCycleThroughTheControlsWithAVisibleRing)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 1000.0f});
    Fixture f;
    f.state.latest_release = release("1.3.0", "[changes](https://example.org/changes)");
    f.state.ui_memory.set_flag(ui::k_release_notes_section, true);
    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();

    // Two links of the side bar, the language button, Update, Check for updates, Choose
    // folder, the release notes header and the link in the notes: eight, then around.
    const std::vector<ImGuiID> forward = tab_through(imgui, frame, 9, false);
    ASSERT_EQ(forward.size(), 9u);
    EXPECT_EQ(forward[8], forward[0]);
    // The ninth entry repeats the first by design and is left out here. After sorting, equal ids
    // would be neighbours, so `unique` returning the end shows that all eight differ.
    std::vector<ImGuiID> distinct(forward.begin(), forward.end() - 1);
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(std::count(forward.begin(), forward.end(), 0u), 0);
    // ImGui hides the focus ring until the keyboard is used. After the Tab presses this flag must
    // be off, meaning that the ring is drawn.
    EXPECT_FALSE(GImGui->NavDisableHighlight);

    // Shift+Tab walks the same ring backwards.
    const std::vector<ImGuiID> backward = tab_through(imgui, frame, 8, true);
    // The focus rests on forward[8], which is forward[0] again, so the first step back leads to
    // forward[7]: (15 - 0) % 8 = 7. The last one, with i = 7, gives 8 % 8 = 0 and closes the
    // circle.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(backward[i], forward[(8 + 8 - 1 - i) % 8]) << i;
}

TEST(UiKeyboard, EnterAndSpacePressTheFocusedButton)
{
    struct Case {
        const char* name;
        int key;
    };
    for (const Case c : {Case{"Enter", ImGuiKey_Enter}, Case{"Space", ImGuiKey_Space}}) {
        SCOPED_TRACE(c.name);
        HeadlessImGui imgui(i18n::Language::En, {880.0f, 900.0f});
        Fixture f;
        // Without a known release Update is disabled, so Tab must pass over it to reach the check
        // button.
        f.state.latest_release.reset();
        const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
        frame();
        // The fifth control is "Check for updates" (Update is disabled without a release
        // and is skipped).
        const std::string check_label =
            theme::glyph(theme::icon::arrows_clockwise) + "  " + text_of(i18n::Language::En, TextKey::check_for_updates);
        ImGuiWindow* area = window_named("central")->DC.ChildWindows[0];
        const ImGuiID check = label_button_id(area->ID, check_label);
        // Stops as soon as the button has the focus. The limit of eight presses keeps a button
        // that can't be reached from hanging the test, and the assertion after it reports that.
        for (int i = 0; i < 8 && GImGui->NavId != check; ++i) imgui.press_key(ImGuiKey_Tab, frame);
        ASSERT_EQ(GImGui->NavId, check);
        // The ring around it, in the accent colour, in the scroll area's drawing.
        EXPECT_TRUE(painted(*area, theme::palette::accent));
        imgui.press_key(c.key, frame);
        frame();
        // Exactly one check means the key press acted once and did not repeat in the extra frame.
        EXPECT_EQ(f.jobs->checks, 1);
    }
}

TEST(UiKeyboard, TabStaysInsideTheConfirmationAndTheMenu)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 700.0f});
    Fixture f;
    f.state.download_offer = app::DownloadOffer{};
    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();
    ImGuiWindow* window = window_named("###download_confirmation");
    ASSERT_NE(window, nullptr);
    const ImGuiID download = label_button_id(window->ID, theme::glyph(theme::icon::download_simple) + "  " +
                                                              text_of(i18n::Language::En, TextKey::confirm_download));
    const ImGuiID not_now = label_button_id(window->ID, text_of(i18n::Language::En, TextKey::confirm_not_now));
    // The window starts with its first button focused (once ImGui has placed the focus, a
    // frame after it appeared), unseen: the first Tab shows the ring there (it went to the
    // second button once, the regression), then Tab goes back and forth between the two,
    // and Enter presses the one it rests on.
    frame();
    EXPECT_EQ(GImGui->NavId, download);
    // Four presses end on "Not now", so the Enter that follows must drop the offer without
    // starting a check.
    EXPECT_EQ(tab_through(imgui, frame, 4, false), (std::vector<ImGuiID>{download, not_now, download, not_now}));
    imgui.press_key(ImGuiKey_Enter, frame);
    EXPECT_FALSE(f.state.download_offer);
    EXPECT_FALSE(update_follows_check(f.state));
    EXPECT_EQ(f.jobs->checks, 0);

    // The language menu, opened with the keyboard: Tab walks its seven languages only, and
    // Enter picks one.
    ImGuiWindow* sidebar = window_named("sidebar");
    const ImGuiID language_button = ImHashStr("language", 0, sidebar->ID);
    // With the question gone, Tab reaches the main window's controls again. The loop is bounded so
    // that an unreachable button fails the assertion and doesn't hang.
    for (int i = 0; i < 8 && GImGui->NavId != language_button; ++i) imgui.press_key(ImGuiKey_Tab, frame);
    ASSERT_EQ(GImGui->NavId, language_button);
    imgui.press_key(ImGuiKey_Enter, frame);
    frame();
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    const ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
    // It opens with the first language focused; Tab walks the others and comes around.
    const std::vector<ImGuiID> items = tab_through(imgui, frame, 9, false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Unlike in the question above, the first Tab already moves on to the second entry, hence
        // i + 1. The ninth press has i = 8 and gives 9 % 7 = 2, the third language, which is the
        // one Enter picks below.
        const std::string name(i18n::display_name(i18n::k_languages[(i + 1) % 7]));
        EXPECT_EQ(items[i], ImHashStr(name.c_str(), 0, menu->ID)) << i;
    }
    // Nine steps from English: "Español".
    imgui.press_key(ImGuiKey_Enter, frame);
    EXPECT_EQ(f.state.config.language, i18n::Language::Es);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}

// The switch under the language button: it shows what the system does, a click writes the
// system's entry and shows the answer, and the version label still closes the panel.
TEST(UiSidebar, LoginSwitchShowsAndTurnsOverTheSystemsEntry)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 1000.0f});
    Fixture f;
    // Stands in for the system's own setting. Reading returns it and writing changes it, so the
    // switch gets its state back from the system and not from its own memory.
    bool system_on = false;
    std::vector<bool> writes;
    f.state.services.login_start = app::LoginStartSwitch{
        .read = [&]() -> core::Result<bool> { return system_on; },
        .write = [&](bool on) -> core::Result<> {
            writes.push_back(on);
            system_on = on;
            return {};
        },
    };
    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();
    ImGuiWindow* sidebar = window_named("sidebar");
    ASSERT_NE(sidebar, nullptr);
    const ImGuiID row = ImHashStr("start_at_login", 0, sidebar->ID);
    const float bottom = sidebar->Pos.y + sidebar->Size.y;
    // The search covers the lowest 160 pixels of the panel, where the switch lies between the
    // language button and the version label.
    const auto at = find_in(imgui, frame, row, {sidebar->Pos.x, bottom - 160.0f}, {sidebar->Pos.x + sidebar->Size.x, bottom});
    ASSERT_TRUE(at);

    // Off: no blue track in the bottom block (the language button is not blue either).
    imgui.io().MousePos = {600.0f, 10.0f};
    frame();
    EXPECT_FALSE(sidebar_box(theme::palette::accent, bottom - 160.0f, bottom).found);

    test_support::click_at(imgui, *at, frame);
    // One click writes once, with the opposite of what the system reported.
    EXPECT_EQ(writes, std::vector<bool>{true});
    EXPECT_TRUE(f.state.start_at_login);
    // Takes the mouse off the row again, so the track is measured at rest and not in a hovered
    // look.
    imgui.io().MousePos = {600.0f, 10.0f};
    frame();
    const Box track = sidebar_box(theme::palette::accent, bottom - 160.0f, bottom);
    ASSERT_TRUE(track.found);
    EXPECT_NEAR(track.width(), 34.0f, 0.01f);
    EXPECT_NEAR(track.height(), 18.0f, 0.01f);
    // The version label is still the last thing in the panel, below the switch.
    const Box version = sidebar_box(theme::palette::dim_text);
    ASSERT_TRUE(version.found);
    // The label must begin below the switch and end within 40 pixels of the window's lower edge,
    // so adding the row hasn't pushed it out.
    EXPECT_GT(version.min.y, track.bottom());
    EXPECT_LE(version.max.y, 1000.0f);
    EXPECT_GT(version.max.y, 1000.0f - 40.0f);

    test_support::click_at(imgui, *at, frame);
    // The second click writes the opposite value, so the switch followed the changed state and
    // didn't repeat its first request.
    EXPECT_EQ(writes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(f.state.start_at_login);
}

// Without a way to start at login on this system there is no switch at all.
TEST(UiSidebar, NoLoginSwitchWhereTheSystemHasNone)
{
    HeadlessImGui imgui(i18n::Language::En, {880.0f, 1000.0f});
    // The fixture sets no service for starting at login, which is how a system without that
    // ability looks to the window.
    Fixture f;
    const auto frame = [&] { imgui.frame([&] { ui::draw_window(f.state); }); };
    frame();
    ImGuiWindow* sidebar = window_named("sidebar");
    ASSERT_NE(sidebar, nullptr);
    const float bottom = sidebar->Pos.y + sidebar->Size.y;
    // Sweeps the same strip as the test above, where the switch is found when the service exists,
    // so an empty result here means that the row isn't drawn.
    EXPECT_FALSE(find_in(imgui, frame, ImHashStr("start_at_login", 0, sidebar->ID), {sidebar->Pos.x, bottom - 160.0f},
                         {sidebar->Pos.x + sidebar->Size.x, bottom}));
}

} // namespace
