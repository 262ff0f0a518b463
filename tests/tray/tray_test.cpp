#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tray::MenuEntry;
using tray::TrayCommand;

// The system's icon as the OS-neutral part sees it: it keeps the events it was given, so
// the test can play the desktop.
struct FakeIcon final : platform::TrayIcon {
    platform::TrayIconEvents events;
    int texts_changed = 0;
    std::vector<std::pair<std::string, std::string>> balloons;

    void menu_texts_changed() override { ++texts_changed; }
    core::Result<> show_balloon(std::string_view title, std::string_view body) override
    {
        balloons.emplace_back(title, body);
        return {};
    }
    platform::WaitRequest wait_request() override { return {}; }
    void dispatch() override {}
};

// A tray over a fake icon, with the window's hooks recorded.
struct Stand {
    std::vector<std::string> window_calls;
    FakeIcon* icon = nullptr;
    std::unique_ptr<tray::TrayHandle> handle;

    Stand()
    {
        tray::WindowHooks hooks{
            .request_repaint = [this] { window_calls.push_back("repaint"); },
            .raise = [this] { window_calls.push_back("raise"); },
            .quit = [this] { window_calls.push_back("quit"); },
        };
        auto created = tray::TrayHandle::create(
            std::move(hooks), "Veltrano Extension Updater", {},
            [this](const platform::TrayIconSpec& spec, platform::TrayIconEvents events)
                -> core::Result<std::unique_ptr<platform::TrayIcon>> {
                EXPECT_EQ(spec.tooltip, "Veltrano Extension Updater");
                auto made = std::make_unique<FakeIcon>();
                made->events = std::move(events);
                icon = made.get();
                return std::unique_ptr<platform::TrayIcon>(std::move(made));
            });
        EXPECT_TRUE(created);
        if (created) handle = std::move(*created);
    }

    std::vector<TrayCommand> received()
    {
        std::vector<TrayCommand> commands;
        while (const auto command = handle->try_receive()) commands.push_back(*command);
        return commands;
    }
};

TEST(Tray, EntriesActOnTheWindowAndReachTheControllerInOrder)
{
    Stand stand;
    ASSERT_NE(stand.icon, nullptr);
    stand.icon->events.entry_chosen(1);
    stand.icon->events.entry_chosen(0);
    EXPECT_EQ(stand.window_calls, (std::vector<std::string>{"repaint", "raise", "repaint"}));
    EXPECT_EQ(stand.received(), (std::vector<TrayCommand>{TrayCommand::CheckForUpdates, TrayCommand::Open}));

    // Quit sends nothing; an entry the menu does not have does nothing.
    stand.window_calls.clear();
    stand.icon->events.entry_chosen(2);
    stand.icon->events.entry_chosen(3);
    EXPECT_EQ(stand.window_calls, std::vector<std::string>{"quit"});
    EXPECT_TRUE(stand.received().empty());

    // The notification area went away: the window comes back.
    stand.icon->events.out_of_sight();
    EXPECT_EQ(stand.received(), std::vector<TrayCommand>{TrayCommand::Open});
}

TEST(Tray, MenuTextsChangeOnlyWhenTheyDiffer)
{
    Stand stand;
    ASSERT_NE(stand.icon, nullptr);
    EXPECT_EQ(stand.icon->events.menu_texts(), tray::default_menu_texts());
    stand.handle->set_labels(tray::default_menu_texts());
    EXPECT_EQ(stand.icon->texts_changed, 0);

    const tray::MenuTexts japanese{"開く", "更新を確認", "終了"};
    stand.handle->set_labels(japanese);
    stand.handle->set_labels(japanese);
    EXPECT_EQ(stand.icon->texts_changed, 1);
    EXPECT_EQ(stand.icon->events.menu_texts(), japanese);
}

TEST(Tray, ALaterBalloonRefusalIsTakenOnce)
{
    Stand stand;
    ASSERT_NE(stand.icon, nullptr);
    ASSERT_TRUE(stand.handle->show_balloon("Update available", "Version 1.4.0 is available."));
    EXPECT_EQ(stand.icon->balloons.size(), 1u);
    EXPECT_FALSE(stand.handle->take_balloon_failure());
    stand.icon->events.balloon_failed();
    EXPECT_TRUE(stand.handle->take_balloon_failure());
    EXPECT_FALSE(stand.handle->take_balloon_failure());
}

TEST(Tray, CreationFailurePassesTheSystemsMessageOn)
{
    const auto created = tray::TrayHandle::create(
        {}, "tip", {}, [](const platform::TrayIconSpec&, platform::TrayIconEvents) -> core::Result<std::unique_ptr<platform::TrayIcon>> {
            return core::fail("could not create tray icon");
        });
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().outermost(), "could not create tray icon");
}

} // namespace
