#include "platform/open_external.hpp"

#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts only `folder` on PATH for the lifetime of the object.
class PathOverride {
public:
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

// An xdg-open that writes its arguments, one a line, to `record` and exits. PATH holds only
// its folder, so the script names other programs by their paths.
void install_fake_xdg_open(const fs::path& bin, const fs::path& record)
{
    test_support::write_file(bin / "xdg-open",
                             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                 ".tmp'\n/bin/mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
}

// What the fake xdg-open was given, once it has run; empty when it did not run within
// the deadline.
std::string wait_for_record(const fs::path& record)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(record)) {
        if (std::chrono::steady_clock::now() > deadline) return {};
        std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The desktop portal's OpenURI interface, played on a private bus: it records what it was
// asked and answers with a request handle, as the real one does before the user picks an
// application.
struct FakeOpenUri {
    std::mutex mutex;
    std::string method;
    std::string parent;
    std::string uri;
    std::string fd_target; // where the descriptor handed over points
    bool refuse = false;
    sd_bus_slot* slot = nullptr;

    static int reply(sd_bus_message* call)
    {
        return sd_bus_reply_method_return(call, "o", "/org/freedesktop/portal/desktop/request/x/y");
    }

    static int open_uri(sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        auto& portal = *static_cast<FakeOpenUri*>(userdata);
        const char* parent = nullptr;
        const char* uri = nullptr;
        if (sd_bus_message_read(call, "ss", &parent, &uri) < 0) return -EINVAL;
        const std::lock_guard lock(portal.mutex);
        portal.method = "OpenURI";
        portal.parent = parent;
        portal.uri = uri;
        if (portal.refuse) return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotAllowed", "no");
        return reply(call);
    }

    static int open_file(sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        auto& portal = *static_cast<FakeOpenUri*>(userdata);
        const char* parent = nullptr;
        int fd = -1;
        if (sd_bus_message_read(call, "sh", &parent, &fd) < 0) return -EINVAL;
        const std::lock_guard lock(portal.mutex);
        portal.method = "OpenFile";
        portal.parent = parent;
        // The portal runs in this process: the descriptor it received can be read back.
        std::error_code ignored;
        portal.fd_target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
        if (portal.refuse) return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotAllowed", "no");
        return reply(call);
    }

    void publish(test_support::BusPeer& peer)
    {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD_WITH_ARGS("OpenURI", SD_BUS_ARGS("s", parent_window, "s", uri, "a{sv}", options),
                                    SD_BUS_RESULT("o", handle), open_uri, 0),
            SD_BUS_METHOD_WITH_ARGS("OpenFile", SD_BUS_ARGS("s", parent_window, "h", fd, "a{sv}", options),
                                    SD_BUS_RESULT("o", handle), open_file, 0),
            SD_BUS_VTABLE_END,
        };
        peer.run([&](sd_bus* bus) {
            sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
                                     vtable, this);
            sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        });
    }
    void unpublish(test_support::BusPeer& peer)
    {
        peer.run([&](sd_bus*) { slot = sd_bus_slot_unref(slot); });
    }
};

TEST(LinuxOpenExternal, APortalOpensTheAddressAndTheFolder)
{
    const test_support::PrivateSessionBus bus;
    test_support::BusPeer peer;
    FakeOpenUri portal;
    portal.publish(peer);
    test_support::TempDir bin;
    test_support::TempDir folder;
    install_fake_xdg_open(bin.path(), bin / "record");
    PathOverride path(bin.path());

    ASSERT_TRUE(platform::open_url("https://example.org/notes?a=1#x", "x11:4a00007"));
    {
        const std::lock_guard lock(portal.mutex);
        EXPECT_EQ(portal.method, "OpenURI");
        EXPECT_EQ(portal.uri, "https://example.org/notes?a=1#x");
        EXPECT_EQ(portal.parent, "x11:4a00007");
    }
    ASSERT_TRUE(platform::open_folder(folder.path(), "x11:4a00007"));
    {
        const std::lock_guard lock(portal.mutex);
        EXPECT_EQ(portal.method, "OpenFile");
        EXPECT_EQ(fs::path(portal.fd_target), fs::canonical(folder.path()));
    }
    // A refused address is never offered to the portal.
    portal.method.clear();
    EXPECT_FALSE(platform::open_url("file:///etc/passwd"));
    EXPECT_TRUE(portal.method.empty());
    portal.unpublish(peer);
    EXPECT_FALSE(fs::exists(bin / "record")) << "xdg-open ran although the portal answered";
}

TEST(LinuxOpenExternal, WithoutAPortalOrWhenItRefusesXdgOpenGetsTheAddressAsOneArgument)
{
    for (const bool portal_refuses : {false, true}) {
        SCOPED_TRACE(portal_refuses ? "the portal refuses" : "no portal");
        const test_support::PrivateSessionBus bus;
        test_support::BusPeer peer;
        FakeOpenUri portal;
        portal.refuse = true;
        if (portal_refuses) portal.publish(peer);
        test_support::TempDir bin;
        install_fake_xdg_open(bin.path(), bin / "record");
        PathOverride path(bin.path());

        // "$(...)" and ";" would do something in a shell; here they are just characters.
        ASSERT_TRUE(platform::open_url("https://example.org/$(touch%20x);echo"));
        EXPECT_EQ(wait_for_record(bin / "record"), "https://example.org/$(touch%20x);echo\n");
        fs::remove(bin / "record");

        test_support::TempDir folder;
        fs::create_directory(folder / "ü space");
        ASSERT_TRUE(platform::open_folder(folder / "ü space"));
        EXPECT_EQ(wait_for_record(bin / "record"), (folder / "ü space").string() + "\n");
        if (portal_refuses) portal.unpublish(peer);
    }
}

TEST(LinuxOpenExternal, AFileIsNeverOpenedAsAFolderAndNoLauncherIsAFailure)
{
    const test_support::PrivateSessionBus bus;
    test_support::TempDir bin;
    test_support::write_file(bin / "program", "#!/bin/sh\n");
    fs::permissions(bin / "program", fs::perms::owner_all);
    PathOverride path(bin.path()); // no xdg-open on it

    const auto file = platform::open_folder(bin / "program");
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().outermost().starts_with("nao e uma pasta: "));
    const auto no_launcher = platform::open_url("https://example.org/");
    ASSERT_FALSE(no_launcher);
    EXPECT_EQ(no_launcher.error().outermost(), "xdg-open nao encontrado");
}

} // namespace
