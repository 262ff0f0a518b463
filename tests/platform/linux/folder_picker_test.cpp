/*
 * Checks the folder picker's two routes: the desktop portal over D-Bus, and a chooser program
 * found on PATH. Shell scripts named zenity and kdialog play the programs, and FakePortal plays
 * the portal on a private session bus, recording what it was asked and replying with a prepared
 * answer. In both tests PATH holds only a temporary folder, so choosers installed on the machine
 * are not found through it. The results fall into three kinds: an error, success without a folder,
 * and success with one.
 */
#include "platform/folder_picker.hpp"

#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;

// Puts only `folder` on PATH for the lifetime of the object.
class PathOverride {
public:
    // Replaces PATH instead of adding to it, so a program that is not in the folder counts as not
    // installed.
    explicit PathOverride(const fs::path& folder)
    {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~PathOverride()
    {
        if (saved_) ::setenv("PATH", saved_->c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    std::optional<std::string> saved_;
};

// The interpreter is named by its full path, so the script starts even though PATH holds nothing
// but the test folder. Bodies should keep to shell built-ins for the same reason.
void write_script(const fs::path& path, const std::string& body)
{
    test_support::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(LinuxFolderPicker, WithoutAPortalRunsTheFirstChooserFoundWithoutAShell)
{
    // A session bus without a desktop portal on it.
    const test_support::PrivateSessionBus bus;
    struct Case {
        const char* name;
        std::string zenity;  // empty: not installed
        std::string kdialog; // empty: not installed
        std::optional<std::string> picked;
        bool fails;
    };
    // Two scripts compare their first three arguments with the expected ones and exit with 9 on a
    // mismatch, so a wrong command line yields no folder. The picked path has a space and a
    // non-ASCII letter, and the line break printed after it must not end up in the result. In the
    // cancelled case kdialog would print /never, which shows that a cancelled dialog does not lead
    // on to the next chooser.
    const Case cases[] = {
        {"zenity picks",
         "[ \"$1|$2|$3\" = '--file-selection|--directory|--title=Choose folder' ] || exit 9\necho '/home/ü ser/ext'\n",
         "", "/home/ü ser/ext", false},
        {"zenity cancelled", "exit 1\n", "echo /never\n", std::nullopt, false},
        {"zenity prints nothing", "exit 0\n", "", std::nullopt, false},
        {"kdialog only", "",
         "[ \"$1|$2|$3\" = '--title|Choose folder|--getexistingdirectory' ] || exit 9\nprintf '/srv/ext\\n'\n",
         "/srv/ext", false},
        {"no chooser", "", "", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir bin;
        if (!c.zenity.empty()) write_script(bin / "zenity", c.zenity);
        if (!c.kdialog.empty()) write_script(bin / "kdialog", c.kdialog);
        PathOverride path(bin.path());
        const auto result = platform::pick_folder({"Choose folder", {}});
        if (c.fails) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result) << result.error().outermost();
        EXPECT_EQ(result->has_value(), c.picked.has_value());
        // EXPECT_EQ lets the test go on after a mismatch, so both sides are checked before the
        // result is dereferenced.
        if (c.picked && *result) {
            EXPECT_EQ(**result, fs::path(*c.picked));
        }
    }
}

// The desktop portal's file chooser, played on a private bus: it answers OpenFile with the
// request's path and then, as the real one does once the user closed the dialog, sends the
// Response signal there.
struct FakePortal {
    struct Answer {
        std::uint32_t response = 0;
        std::vector<std::string> uris;
        // Leaves the bus instead of answering, as a portal that crashed would.
        bool vanish = false;
    };
    // open_file holds this while it records the request, and the test takes it to read the fields
    // back.
    std::mutex mutex;
    Answer answer;
    bool has_file_chooser = true;
    // What the program asked for.
    std::string parent;
    std::string title;
    std::string token;
    bool directory = false;
    // Holds the registration of the object on the bus. It stays null when the portal has no file
    // chooser.
    sd_bus_slot* slot = nullptr;

    // Static because sd-bus takes a plain function pointer; the portal comes back through
    // userdata, as handed over in publish. A negative return value reaches the caller as a D-Bus
    // error.
    static int open_file(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        auto& portal = *static_cast<FakePortal*>(userdata);
        const char* parent = nullptr;
        const char* title = nullptr;
        // Reading is sequential: the two strings come first, which leaves the message at the
        // options. The pointers refer to memory of the message, hence the copies below.
        if (sd_bus_message_read(call, "ss", &parent, &title) < 0) return -EINVAL;
        const std::lock_guard lock(portal.mutex);
        portal.parent = parent;
        portal.title = title;
        sd_bus_message_enter_container(call, 'a', "{sv}");
        // Entering returns 0 once the array has no more entries, which ends the loop.
        while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(call, "s", &key);
            const std::string_view name(key);
            if (name == "handle_token") {
                const char* token = nullptr;
                sd_bus_message_read(call, "v", "s", &token);
                portal.token = token;
            } else if (name == "directory") {
                // sd-bus stores a boolean as an int, so reading straight into a bool would write
                // past it.
                int directory = 0;
                sd_bus_message_read(call, "v", "b", &directory);
                portal.directory = directory != 0;
            } else {
                // An option the test does not know must still be consumed, because a container
                // cannot be left while part of it is unread.
                sd_bus_message_skip(call, "v");
            }
            sd_bus_message_exit_container(call);
        }
        // Builds the request path the way portals do: a sender of ":1.42" loses its colon and
        // becomes "1_42", and with token "t" the path ends in "/request/1_42/t". The caller can
        // work out the same path in advance, so it can listen there before it calls.
        std::string sender = sd_bus_message_get_sender(call) + 1;
        std::ranges::replace(sender, '.', '_');
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + portal.token;
        sd_bus* bus = sd_bus_message_get_bus(call);
        // The reply goes out before the signal, so the caller receives the handle first and the
        // answer to the dialog second.
        const int replied = sd_bus_reply_method_return(call, "o", handle.c_str());
        // The caller already has its handle at this point but will get no Response, so only the
        // loss of the bus name can tell it to stop waiting.
        if (portal.answer.vanish) {
            sd_bus_release_name(bus, "org.freedesktop.portal.Desktop");
            return replied;
        }

        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(bus, &signal, handle.c_str(), "org.freedesktop.portal.Request", "Response");
        // Addresses the signal to the caller alone instead of broadcasting it.
        sd_bus_message_set_destination(signal, sd_bus_message_get_sender(call));
        sd_bus_message_append(signal, "u", portal.answer.response);
        // The body is a number followed by a dictionary with the single entry "uris", whose
        // variant holds an array of strings. Four containers are opened, so four must be closed,
        // innermost first. The entry is sent even when the list is empty.
        sd_bus_message_open_container(signal, 'a', "{sv}");
        sd_bus_message_open_container(signal, 'e', "sv");
        sd_bus_message_append(signal, "s", "uris");
        sd_bus_message_open_container(signal, 'v', "as");
        sd_bus_message_open_container(signal, 'a', "s");
        for (const std::string& uri : portal.answer.uris) sd_bus_message_append(signal, "s", uri.c_str());
        sd_bus_message_close_container(signal);
        sd_bus_message_close_container(signal);
        sd_bus_message_close_container(signal);
        sd_bus_message_close_container(signal);
        sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
        return replied;
    }

    void publish(test_support::BusPeer& peer)
    {
        // Static because sd-bus keeps a pointer to the table instead of copying it, so it has to
        // outlive the registration.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD_WITH_ARGS("OpenFile", SD_BUS_ARGS("s", parent_window, "s", title, "a{sv}", options),
                                    SD_BUS_RESULT("o", handle), open_file, 0),
            SD_BUS_VTABLE_END,
        };
        // The object is registered before the name is requested, so whoever sees the name can
        // already call it. Without a file chooser the name is still taken, which gives a portal
        // that is present but cannot answer OpenFile.
        peer.run([&](sd_bus* bus) {
            if (has_file_chooser)
                sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/portal/desktop",
                                         "org.freedesktop.portal.FileChooser", vtable, this);
            sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        });
    }
    // Must run while the portal still exists, since the registration holds a pointer to it. Unref
    // returns null, which also clears the field, and it accepts the null left when nothing was
    // registered.
    void unpublish(test_support::BusPeer& peer)
    {
        peer.run([&](sd_bus*) { slot = sd_bus_slot_unref(slot); });
    }
};

TEST(LinuxFolderPicker, PrefersTheDesktopPortal)
{
    struct Case {
        const char* name;
        bool has_file_chooser;
        FakePortal::Answer answer;
        std::optional<std::string> picked;
    };
    // In the first case %20 decodes to a space and the two bytes %C3%BC to one ü. "%2" lacks its
    // second digit, so that address yields no folder. Failed and vanished dialogs count as success
    // without a folder, not as errors.
    const Case cases[] = {
        {"chosen", true, {0, {"file:///home/u%20ser/ext%C3%BC"}}, "/home/u ser/extü"},
        {"chosen, with a host", true, {0, {"file://localhost/srv/ext"}}, "/srv/ext"},
        {"cancelled: the chooser program is not asked", true, {1, {}}, std::nullopt},
        {"the dialog failed", true, {2, {}}, std::nullopt},
        {"not a local folder", true, {0, {"sftp://host/ext"}}, std::nullopt},
        {"a broken escape", true, {0, {"file:///ext%2"}}, std::nullopt},
        {"the portal goes away with its dialog open", true, {0, {}, true}, std::nullopt},
        {"a portal without a file chooser: zenity answers", false, {}, "/from/zenity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::PrivateSessionBus bus;
        test_support::BusPeer peer;
        FakePortal portal;
        portal.answer = c.answer;
        portal.has_file_chooser = c.has_file_chooser;
        portal.publish(peer);
        test_support::TempDir bin;
        // A working zenity is there in each case, so an empty result also shows that the picker
        // did not fall back to it.
        write_script(bin / "zenity", "echo /from/zenity\n");
        PathOverride path(bin.path());

        const auto result = platform::pick_folder({"Choisir un dossier", "x11:4a00007"});
        // Comes before the assertion, which would leave the test on failure with the registration
        // still pointing at a portal about to be destroyed.
        portal.unpublish(peer);
        ASSERT_TRUE(result) << result.error().outermost();
        EXPECT_EQ(result->has_value(), c.picked.has_value());
        if (c.picked && *result) {
            EXPECT_EQ(**result, fs::path(*c.picked));
        }
        // Without a file chooser open_file is not called and the recorded fields keep their
        // defaults, so there is nothing to compare.
        if (c.has_file_chooser) {
            const std::lock_guard lock(portal.mutex);
            EXPECT_EQ(portal.title, "Choisir un dossier");
            EXPECT_EQ(portal.parent, "x11:4a00007");
            EXPECT_TRUE(portal.directory);
            EXPECT_FALSE(portal.token.empty());
        }
    }
}

} // namespace
