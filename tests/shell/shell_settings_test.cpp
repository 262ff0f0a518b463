#include "shell/shell_settings.hpp"

#include "core/error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace {

using shell::ScreenArea;
using shell::ShellFiles;
using app::UiMemory;
using shell::WindowFile;
using shell::WindowPlacement;
using test_support::TempDir;

constexpr std::string_view k_example_text = R"({
  "placement": {
    "x": -1280,
    "y": 40,
    "width": 1000,
    "height": 700,
    "maximized": true
  },
  "memory": {
    "notes \"open\"": "line\nnext",
    "release_notes.open": "0"
  }
})";

WindowFile example()
{
    WindowFile file;
    file.placement = WindowPlacement{.x = -1280, .y = 40, .width = 1000, .height = 700, .maximized = true};
    // emplace rather than operator[] and assignment: GCC 12 at -O3 warns falsely
    // (-Wrestrict) about assigning a short literal to the new string.
    file.memory.emplace("release_notes.open", "0");
    file.memory.emplace("notes \"open\"", "line\nnext");
    return file;
}

TEST(WindowFileTest, EncodesInAFixedFormatAndReadsItBack)
{
    EXPECT_EQ(shell::encode_window_file(example()), k_example_text);
    EXPECT_EQ(shell::encode_window_file(WindowFile{}), "{\n  \"placement\": null,\n  \"memory\": {}\n}");

    const auto decoded = shell::decode_window_file(k_example_text);
    ASSERT_TRUE(decoded) << core::failure_text(decoded.error());
    EXPECT_EQ(decoded->placement, example().placement);
    EXPECT_EQ(decoded->memory, example().memory);

    const auto empty = shell::decode_window_file("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->placement);
    EXPECT_TRUE(empty->memory.empty());
}

TEST(WindowFileTest, RefusesWhatItDidNotWrite)
{
    constexpr std::array faulty{
        R"({"placement": {"x": 1, "y": 2, "width": 3, "height": 4}})",
        R"({"placement": {"x": 1.5, "y": 2, "width": 3, "height": 4, "maximized": false}})",
        R"({"placement": {"x": 1, "y": 2, "width": 3, "height": 4, "maximized": 0}})",
        R"({"placement": {"x": 1, "y": 2, "width": 3, "height": 4, "maximized": false, "z": 0}})",
        R"({"placement": {"x": 2147483648, "y": 2, "width": 3, "height": 4, "maximized": false}})",
        R"({"placement": {"x": 18446744073709551615, "y": 2, "width": 3, "height": 4, "maximized": false}})",
        R"({"placement": [], "memory": {}})",
        R"({"memory": {"a": 1}})",
        R"({"memory": {"a": "1", "a": "2"}})",
        R"({"window": {}})",
        R"([])",
        R"({"memory": {})",
    };
    for (const std::string_view text : faulty) EXPECT_FALSE(shell::decode_window_file(text)) << text;
}

TEST(WindowPlacementTest, SizeIsKeptWithinTheWindowsLimits)
{
    const auto small = shell::within_limits({.x = 5, .y = 6, .width = 10, .height = 20, .maximized = false});
    EXPECT_EQ(small, (WindowPlacement{.x = 5, .y = 6, .width = 880, .height = 580, .maximized = false}));
    const auto huge = shell::within_limits({.x = 0, .y = 0, .width = 1 << 30, .height = 900, .maximized = true});
    EXPECT_EQ(huge.width, 16384);
    EXPECT_EQ(huge.height, 900);
}

TEST(WindowPlacementTest, SizesGrowWithTheDisplayScale)
{
    struct Case {
        float scale;
        shell::WindowSizes sizes;
    };
    const Case cases[] = {
        {1.0f, {1000, 680, 880, 580}},
        {1.25f, {1250, 850, 1100, 725}},
        {1.5f, {1500, 1020, 1320, 870}},
        {2.0f, {2000, 1360, 1760, 1160}},
        {0.0f, {1000, 680, 880, 580}},  // a broken report
        {100.0f, {1000, 680, 880, 580}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(shell::window_sizes(c.scale), c.sizes);
    }
    // A size saved at 96 dpi is raised to the scaled minimum.
    const auto reopened = shell::within_limits({.x = 0, .y = 0, .width = 1000, .height = 680}, 2.0f);
    EXPECT_EQ(reopened.width, 1760);
    EXPECT_EQ(reopened.height, 1160);
}

// Regression: at 150% on a 1280 x 800 screen the minimum was 1320 x 870, and the status
// bar lay below the screen's edge; a size saved on a larger screen came back as it was.
TEST(WindowPlacementTest, SizesFitTheMonitorsWorkArea)
{
    struct Case {
        const char* what;
        float scale;
        ScreenArea screen;
        shell::WindowSizes sizes;
    };
    const Case cases[] = {
        {"a large screen changes nothing", 1.0f, {0, 0, 1920, 1040}, {1000, 680, 880, 580}},
        {"the default is cut to the area", 1.25f, {0, 0, 1366, 728}, {1250, 728, 1100, 725}},
        // 1320 x 870 scaled by 770 / 870 keeps its shape: 1168 x 770.
        {"150% on 1280 x 800 with a panel", 1.5f, {0, 30, 1280, 770}, {1280, 770, 1168, 770}},
        {"200% on 1280 x 720", 2.0f, {0, 0, 1280, 720}, {1280, 720, 1092, 720}},
        {"a monitor without an area", 1.5f, {0, 0, 0, 0}, {1500, 1020, 1320, 870}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const shell::WindowSizes sizes = shell::window_sizes(c.scale, c.screen);
        EXPECT_EQ(sizes, c.sizes);
        if (c.screen.width > 0) {
            EXPECT_LE(sizes.min_width, c.screen.width);
            EXPECT_LE(sizes.min_height, c.screen.height);
        }
    }
    // A size saved on a larger screen opens fitted to this one, and never below the minimum.
    const ScreenArea laptop{0, 0, 1280, 770};
    EXPECT_EQ(shell::within_limits({.x = 10, .y = 20, .width = 1900, .height = 1000}, 1.5f, laptop),
              (WindowPlacement{.x = 10, .y = 20, .width = 1280, .height = 770, .maximized = false}));
    EXPECT_EQ(shell::within_limits({.x = 10, .y = 20, .width = 900, .height = 600}, 1.5f, laptop),
              (WindowPlacement{.x = 10, .y = 20, .width = 1168, .height = 770, .maximized = false}));
}

TEST(WindowPlacementTest, APositionCountsOnlyWhenTheTopEdgeCanBeGrabbed)
{
    // A laptop screen with a task bar and a second monitor on its right.
    const std::array<ScreenArea, 2> areas{ScreenArea{0, 0, 1920, 1040}, ScreenArea{1920, 0, 1280, 1024}};
    const auto at = [](int x, int y) { return WindowPlacement{.x = x, .y = y, .width = 1000, .height = 680}; };

    EXPECT_TRUE(shell::position_reachable(at(100, 50), areas));
    EXPECT_TRUE(shell::position_reachable(at(2500, 300), areas));
    EXPECT_TRUE(shell::position_reachable(at(-900, 50), areas));   // 100 px still on screen
    EXPECT_FALSE(shell::position_reachable(at(-901, 50), areas));
    EXPECT_FALSE(shell::position_reachable(at(3300, 50), areas));  // the monitor that is gone
    EXPECT_FALSE(shell::position_reachable(at(100, -1), areas));   // title bar above the screen
    EXPECT_FALSE(shell::position_reachable(at(100, 1030), areas)); // below the work area
    EXPECT_FALSE(shell::position_reachable(WindowPlacement{.x = 2147483647, .y = 0, .width = 2147483647}, areas));
    EXPECT_FALSE(shell::position_reachable(at(100, 50), {}));
}

TEST(ShellFilesTest, KeepsBothFilesInItsFolderAndSurvivesACorruptOne)
{
    TempDir folder;
    {
        ShellFiles files(folder.path());
        EXPECT_FALSE(files.load_window().placement);
        EXPECT_FALSE(files.load_imgui_ini());
        files.save_window(example());
        files.save_imgui_ini("[Window][Main]\n");
    }
    EXPECT_EQ(test_support::read_file(folder / "window.json"), k_example_text);
    EXPECT_EQ(test_support::read_file(folder / "imgui.ini"), "[Window][Main]\n");

    ShellFiles again(folder.path());
    EXPECT_EQ(again.load_window().placement, example().placement);
    EXPECT_EQ(again.load_imgui_ini(), "[Window][Main]\n");

    test_support::write_file(folder / "window.json", "{\"placement\": ");
    ShellFiles after_crash(folder.path());
    const WindowFile loaded = after_crash.load_window();
    EXPECT_FALSE(loaded.placement);
    EXPECT_TRUE(loaded.memory.empty());
    after_crash.save_window(example());
    EXPECT_EQ(test_support::read_file(folder / "window.json"), k_example_text);
}

TEST(ShellFilesTest, WithoutAFolderNothingIsWritten)
{
    TempDir working;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(working.path());
    ShellFiles files(std::nullopt);
    files.save_window(example());
    files.save_imgui_ini("[Window][Main]\n");
    EXPECT_FALSE(files.load_window().placement);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(working.path()));
}

TEST(UiMemoryTest, ReportsAChangeOnceAndOnlyForANewValue)
{
    UiMemory memory(UiMemory::Entries{{"release_notes.open", "1"}});
    EXPECT_FALSE(memory.take_changed());
    EXPECT_TRUE(memory.get_flag("release_notes.open", false));

    memory.set_flag("release_notes.open", true);
    EXPECT_FALSE(memory.take_changed());
    memory.set_flag("release_notes.open", false);
    EXPECT_TRUE(memory.take_changed());
    EXPECT_FALSE(memory.take_changed());
    EXPECT_EQ(memory.get("release_notes.open"), "0");

    memory.set("other", "text");
    EXPECT_TRUE(memory.take_changed());
    EXPECT_EQ(memory.get("missing"), std::nullopt);
    EXPECT_TRUE(memory.get_flag("other", true));
    EXPECT_FALSE(memory.get_flag("other", false));
}

} // namespace
