#include "platform/tray_icon.hpp"
#include "platform/single_instance.hpp"

#include "app/app_icon.hpp"
#include "support/fake_desktop.hpp"
#include "support/session_bus.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stb_image.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

using test_support::FakeDesktop;
using test_support::PendingCall;

const std::string k_tooltip = "Veltrano Extension Updater";

std::string item_service() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

// What the icon reported to its owner.
struct Recorder {
    std::vector<std::size_t> chosen;
    int out_of_sight = 0;
    int balloon_failed = 0;
    platform::TrayMenuTexts texts{"Open", "Check for updates", "Quit"};

    platform::TrayIconEvents events()
    {
        return {
            .entry_chosen = [this](std::size_t entry) { chosen.push_back(entry); },
            .menu_texts = [this] { return texts; },
            .out_of_sight = [this] { ++out_of_sight; },
            .balloon_failed = [this] { ++balloon_failed; },
        };
    }
};

// A private session bus with a desktop on it.
struct Stand {
    test_support::PrivateSessionBus bus;
    test_support::BusPeer peer;
    FakeDesktop desktop;
    Recorder recorder;

    explicit Stand(FakeDesktop::Options options = {}) : desktop(peer, options) {}

    core::Result<std::unique_ptr<platform::TrayIcon>> create(std::span<const unsigned char> png = app::app_icon_png())
    {
        return platform::create_tray_icon({k_tooltip, png, k_tooltip}, recorder.events());
    }
};

// Dispatches the icon until `done` holds (false after a generous deadline).
bool pump_until(platform::TrayIcon& icon, const std::function<bool()>& done)
{
    return test_support::wait_until(done, [&] {
        icon.dispatch();
        const platform::WaitRequest wait = icon.wait_request();
        pollfd watched{wait.fd, wait.events, 0};
        ::poll(&watched, 1, 10);
    });
}

// Calls a method of our item or menu and waits for the answer.
std::shared_ptr<PendingCall> call_and_wait(Stand& stand, platform::TrayIcon& icon, const std::string& path,
                                           const std::string& interface, const std::string& member,
                                           std::function<int(sd_bus_message*)> append,
                                           std::function<void(sd_bus_message*)> read = {})
{
    auto pending = stand.desktop.call(item_service(), path, interface, member, std::move(append), std::move(read));
    EXPECT_TRUE(pump_until(icon, [&] { return pending->done.load(); })) << member;
    return pending;
}

std::string get_string_property(Stand& stand, platform::TrayIcon& icon, const char* name)
{
    std::string value;
    call_and_wait(
        stand, icon, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        [name](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", name); },
        [&value](sd_bus_message* reply) {
            const char* text = nullptr;
            if (sd_bus_message_read(reply, "v", "s", &text) >= 0) value = text;
        });
    return value;
}

// The menu's entries from GetLayout: id and label (or type) per child of the root.
std::vector<test_support::ShownMenuEntry> menu_layout(Stand& stand, platform::TrayIcon& icon,
                                                      std::uint32_t* revision = nullptr)
{
    std::vector<test_support::ShownMenuEntry> entries;
    call_and_wait(
        stand, icon, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 0, -1, 0); },
        [&](sd_bus_message* reply) { entries = test_support::read_menu_layout(reply, revision); });
    return entries;
}

std::shared_ptr<PendingCall> menu_event(Stand& stand, platform::TrayIcon& icon, std::int32_t id, const char* event)
{
    return call_and_wait(stand, icon, "/MenuBar", "com.canonical.dbusmenu", "Event", [id, event](sd_bus_message* m) {
        return sd_bus_message_append(m, "isvu", id, event, "i", 0, 0U);
    });
}

TEST(LinuxTrayIcon, EachMissingPieceOfTheDesktopFailsWithItsMessage)
{
    struct Case {
        const char* name;
        FakeDesktop::Options options;
        bool bad_image;
        const char* message;
    };
    const unsigned char not_png[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    const Case cases[] = {
        {"no watcher", {.watcher = false}, false, "could not add tray icon"},
        {"watcher without a notification area", {.host = false}, false, "could not add tray icon"},
        {"registration refused", {.refuse_registration = true}, false, "could not add tray icon"},
        {"icon that does not decode", {}, true, "could not create tray icon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand stand(c.options);
        const auto icon = c.bad_image ? stand.create(not_png) : stand.create();
        ASSERT_FALSE(icon);
        EXPECT_EQ(icon.error().outermost(), c.message);
    }

    const test_support::SessionBusAddress nowhere("unix:path=/nonexistent/veu-test-bus");
    Recorder recorder;
    const auto icon = platform::create_tray_icon({k_tooltip, app::app_icon_png(), k_tooltip}, recorder.events());
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().outermost(), "could not create tray window");
}

TEST(LinuxTrayIcon, RegistersAnItemWithItsTitleTooltipAndPixels)
{
    Stand stand;
    auto created = stand.create();
    ASSERT_TRUE(created) << created.error().outermost();
    platform::TrayIcon& icon = **created;
    EXPECT_EQ(stand.desktop.registered_items(), std::vector<std::string>{item_service()});

    EXPECT_EQ(get_string_property(stand, icon, "Category"), "ApplicationStatus");
    EXPECT_EQ(get_string_property(stand, icon, "Status"), "Active");
    EXPECT_EQ(get_string_property(stand, icon, "Title"), k_tooltip);

    std::string tooltip_title;
    std::string menu_path;
    call_and_wait(
        stand, icon, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "ToolTip"); },
        [&](sd_bus_message* reply) {
            const char* text = nullptr;
            sd_bus_message_enter_container(reply, 'v', "(sa(iiay)ss)");
            sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
            sd_bus_message_skip(reply, "sa(iiay)");
            if (sd_bus_message_read(reply, "s", &text) > 0) tooltip_title = text;
        });
    EXPECT_EQ(tooltip_title, k_tooltip);
    call_and_wait(
        stand, icon, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "Menu"); },
        [&](sd_bus_message* reply) {
            const char* path = nullptr;
            if (sd_bus_message_read(reply, "v", "o", &path) >= 0) menu_path = path;
        });
    EXPECT_EQ(menu_path, "/MenuBar");

    // The pixels: ARGB in network byte order, the PNG's own colours.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
    call_and_wait(
        stand, icon, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "IconPixmap"); },
        [&](sd_bus_message* reply) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            sd_bus_message_enter_container(reply, 'v', "a(iiay)");
            sd_bus_message_enter_container(reply, 'a', "(iiay)");
            sd_bus_message_enter_container(reply, 'r', "iiay");
            sd_bus_message_read(reply, "ii", &width, &height);
            if (sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0) {
                const auto* first = static_cast<const std::uint8_t*>(bytes);
                argb.assign(first, first + size);
            }
        });
    ASSERT_EQ(width, 128);
    ASSERT_EQ(height, 128);
    ASSERT_EQ(argb.size(), 128u * 128u * 4u);
    const auto png = app::app_icon_png();
    int w = 0;
    int h = 0;
    int channels = 0;
    const std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4), stbi_image_free);
    ASSERT_TRUE(rgba);
    std::size_t checked = 0;
    for (std::size_t at = 0; at < argb.size(); at += 4) {
        const stbi_uc* pixel = rgba.get() + at;
        if (pixel[3] == 0) continue;
        ASSERT_EQ(argb[at], pixel[3]) << at;
        ASSERT_EQ(argb[at + 1], pixel[0]) << at;
        ASSERT_EQ(argb[at + 2], pixel[1]) << at;
        ASSERT_EQ(argb[at + 3], pixel[2]) << at;
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

TEST(LinuxTrayIcon, ClicksOnTheIconOpenTheWindow)
{
    Stand stand;
    auto created = stand.create();
    ASSERT_TRUE(created) << created.error().outermost();
    for (const char* method : {"Activate", "Activate", "SecondaryActivate", "ContextMenu"}) {
        const auto pending = call_and_wait(stand, **created, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                           method, [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 5, 7); });
        EXPECT_EQ(pending->error, "") << method;
    }
    EXPECT_EQ(stand.recorder.chosen, (std::vector<std::size_t>{0, 0, 0, 0}));
}

TEST(LinuxTrayIcon, ASecondStartOpensTheRunningCopysWindow)
{
    Stand stand;
    auto created = stand.create();
    ASSERT_TRUE(created) << created.error().outermost();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("veu-claim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const platform::InstanceRequest request{.name = "veu-test", .window_title = k_tooltip, .folder = folder};
    const auto running = platform::claim_single_instance(request);
    ASSERT_TRUE(running);

    // The second start waits for the icon's answer, so it runs beside the icon's loop.
    std::atomic<bool> refused{false};
    std::thread second([&] { refused = !platform::claim_single_instance(request).has_value(); });
    EXPECT_TRUE(pump_until(**created, [&] { return !stand.recorder.chosen.empty(); }));
    second.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(stand.recorder.chosen, (std::vector<std::size_t>{0}));
    std::filesystem::remove_all(folder);
}

TEST(LinuxTrayIcon, MenuListsItsEntriesCarriesOutClicksAndFollowsTheLanguage)
{
    Stand stand;
    auto created = stand.create();
    ASSERT_TRUE(created) << created.error().outermost();
    platform::TrayIcon& icon = **created;

    std::uint32_t first_revision = 0;
    const auto layout = menu_layout(stand, icon, &first_revision);
    ASSERT_EQ(layout.size(), 4u);
    EXPECT_EQ(layout[0].shown, "Open");
    EXPECT_EQ(layout[1].shown, "Check for updates");
    EXPECT_EQ(layout[2].shown, "[separator]");
    EXPECT_EQ(layout[3].shown, "Quit");

    // Hovering does nothing; a click carries out its entry; an unknown item is an error.
    EXPECT_EQ(menu_event(stand, icon, layout[0].id, "hovered")->error, "");
    EXPECT_EQ(menu_event(stand, icon, layout[2].id, "clicked")->error, "");
    EXPECT_TRUE(stand.recorder.chosen.empty());
    for (const std::size_t entry : {1u, 0u, 3u}) menu_event(stand, icon, layout[entry].id, "clicked");
    EXPECT_EQ(stand.recorder.chosen, (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_NE(menu_event(stand, icon, 999, "clicked")->error, "");
    EXPECT_EQ(stand.recorder.chosen.size(), 3u);

    // A batch of events: clicks are carried out in order, unknown ids come back.
    std::vector<std::int32_t> id_errors;
    call_and_wait(
        stand, icon, "/MenuBar", "com.canonical.dbusmenu", "EventGroup",
        [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "a(isvu)", 3, layout[1].id, "clicked", "i", 0, 0U, 77, "clicked", "i", 0,
                                         0U, layout[0].id, "clicked", "i", 0, 0U);
        },
        [&](sd_bus_message* reply) {
            const void* ids = nullptr;
            std::size_t size = 0;
            if (sd_bus_message_read_array(reply, 'i', &ids, &size) >= 0) {
                const auto* first = static_cast<const std::int32_t*>(ids);
                id_errors.assign(first, first + size / sizeof(std::int32_t));
            }
        });
    EXPECT_EQ(id_errors, std::vector<std::int32_t>{77});
    EXPECT_EQ(stand.recorder.chosen, (std::vector<std::size_t>{1, 0, 2, 1, 0}));

    // New texts: hosts are told, and "_" is not taken for a mnemonic.
    stand.recorder.texts = {"Öffnen", "Nach_Updates suchen", "Beenden"};
    icon.menu_texts_changed();
    ASSERT_TRUE(pump_until(icon, [&] { return !stand.desktop.layout_updates().empty(); }));
    std::uint32_t second_revision = 0;
    const auto relabelled = menu_layout(stand, icon, &second_revision);
    EXPECT_GT(stand.desktop.layout_updates().back(), first_revision);
    EXPECT_EQ(second_revision, stand.desktop.layout_updates().back());
    ASSERT_EQ(relabelled.size(), 4u);
    EXPECT_EQ(relabelled[0].shown, "Öffnen");
    EXPECT_EQ(relabelled[1].shown, "Nach__Updates suchen");
    EXPECT_EQ(relabelled[3].shown, "Beenden");
}

TEST(LinuxTrayIcon, BalloonGoesToTheNotificationServerAndOnlyItsOwnClickOpens)
{
    Stand stand;
    auto created = stand.create();
    ASSERT_TRUE(created) << created.error().outermost();
    platform::TrayIcon& icon = **created;

    ASSERT_TRUE(icon.show_balloon("Update available", "Version 1.4.0 is available. Click to open the updater."));
    ASSERT_TRUE(pump_until(icon, [&] { return !stand.desktop.notifications().empty(); }));
    const auto sent = stand.desktop.notifications().front();
    EXPECT_EQ(sent.app_name, k_tooltip);
    EXPECT_EQ(sent.summary, "Update available");
    EXPECT_EQ(sent.body, "Version 1.4.0 is available. Click to open the updater.");
    EXPECT_EQ(sent.actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(sent.image_width, 128);
    EXPECT_EQ(sent.image_height, 128);
    EXPECT_EQ(sent.expire_timeout, 10000);

    // Let the reply with our id arrive (the server answered before it answers this), then
    // click: another program's balloon, another action, and ours.
    EXPECT_EQ(get_string_property(stand, icon, "Status"), "Active");
    ASSERT_TRUE(icon.show_balloon("Update available", "again"));
    ASSERT_TRUE(pump_until(icon, [&] { return stand.desktop.notifications().size() == 2; }));
    EXPECT_EQ(stand.desktop.notifications()[1].replaces_id, sent.id); // ours replaces ours
    stand.desktop.invoke_action(sent.id + 100, "default");
    stand.desktop.invoke_action(sent.id, "snooze");
    stand.desktop.invoke_action(sent.id, "default");
    ASSERT_TRUE(pump_until(icon, [&] { return !stand.recorder.chosen.empty(); }));
    EXPECT_EQ(stand.recorder.chosen, std::vector<std::size_t>{0});
    EXPECT_EQ(stand.recorder.balloon_failed, 0);
}

TEST(LinuxTrayIcon, ARefusedOrUndeliverableBalloonIsReportedLater)
{
    for (const FakeDesktop::Options options :
         {FakeDesktop::Options{.refuse_notifications = true}, FakeDesktop::Options{.notification_server = false}}) {
        Stand stand(options);
        auto created = stand.create();
        ASSERT_TRUE(created) << created.error().outermost();
        ASSERT_TRUE((*created)->show_balloon("Update available", "body"));
        EXPECT_TRUE(pump_until(**created, [&] { return stand.recorder.balloon_failed == 1; }));
    }
}

TEST(LinuxTrayIcon, LosingTheNotificationAreaShowsTheWindowAndItsReturnRegistersAgain)
{
    Stand stand;
    auto created = stand.create();
    ASSERT_TRUE(created) << created.error().outermost();
    platform::TrayIcon& icon = **created;

    // The panel quits, taking the watcher with it, then starts again.
    stand.desktop.drop_watcher();
    ASSERT_TRUE(pump_until(icon, [&] { return stand.recorder.out_of_sight == 1; }));
    stand.desktop.restore_watcher();
    ASSERT_TRUE(pump_until(icon, [&] { return stand.desktop.registered_items().size() == 1; }));
    EXPECT_EQ(stand.desktop.registered_items().front(), item_service());

    // The notification area alone goes and comes back.
    stand.desktop.set_host(false);
    ASSERT_TRUE(pump_until(icon, [&] { return stand.recorder.out_of_sight == 2; }));
    stand.desktop.set_host(true);
    ASSERT_TRUE(pump_until(icon, [&] { return stand.desktop.registered_items().size() == 2; }));
    EXPECT_EQ(stand.recorder.out_of_sight, 2);
    EXPECT_TRUE(stand.recorder.chosen.empty());
}

} // namespace
