#include "platform/open_external.hpp"

#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "platform/environment.hpp"
#include "platform/linux/dbus.hpp"
#include "platform/linux/find_on_path.hpp"
#include "platform/linux/system_error.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

using i18n::Context;

namespace {

using namespace linux_impl;

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_open_uri = "org.freedesktop.portal.OpenURI";

std::string next_token()
{
    static std::atomic<unsigned> requests{0};
    return "veu_open" + std::to_string(::getpid()) + "_" + std::to_string(++requests);
}

// Asks the portal; false when no portal with OpenURI runs or it refused the call, so the
// caller tries xdg-open. The portal answers at once with a request handle; what the
// browser or file manager does afterwards is the desktop's business.
bool open_uri_with_portal(const std::string& parent_window, const std::string& uri)
{
    auto bus = open_session_bus();
    if (!bus || !name_has_owner(bus->get(), k_portal_name)) return false;
    BusError error;
    sd_bus_message* raw_reply = nullptr;
    const std::string token = next_token();
    const int called = sd_bus_call_method(bus->get(), k_portal_name, k_portal_path, k_open_uri, "OpenURI", error.get(),
                                          &raw_reply, "ssa{sv}", parent_window.c_str(), uri.c_str(), 1,
                                          "handle_token", "s", token.c_str());
    const Message reply(raw_reply);
    return called >= 0;
}

bool open_folder_with_portal(const std::string& parent_window, int folder_fd)
{
    auto bus = open_session_bus();
    if (!bus || !name_has_owner(bus->get(), k_portal_name)) return false;
    BusError error;
    sd_bus_message* raw_reply = nullptr;
    const std::string token = next_token();
    const int called = sd_bus_call_method(bus->get(), k_portal_name, k_portal_path, k_open_uri, "OpenFile", error.get(),
                                          &raw_reply, "sha{sv}", parent_window.c_str(), folder_fd, 1,
                                          "handle_token", "s", token.c_str());
    const Message reply(raw_reply);
    return called >= 0;
}

// Starts xdg-open with `argument`, no shell, its standard streams on /dev/null; a thread
// of its own collects its exit so the window never waits for the browser.
core::Result<> run_xdg_open(const std::string& argument)
{
    const auto executable = find_on_path("xdg-open");
    if (!executable) return core::fail(i18n::context(Context::xdg_open_not_found));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int stream : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(executable->c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, executable->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return core::fail(core::Error(describe_errno(spawned)).with_context(i18n::context(Context::could_not_run, *executable)));
    try {
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the child stays a zombie until the program ends; it is opened
        // all the same.
    }
    return {};
}

} // namespace

core::Result<> open_url(std::string_view url, const std::string& parent_window)
{
    if (!is_web_address(url)) return core::fail(i18n::context(Context::address_not_allowed, url));
    const std::string address(url);
    if (open_uri_with_portal(parent_window, address)) return {};
    return run_xdg_open(address);
}

core::Result<> open_folder(const std::filesystem::path& folder, const std::string& parent_window)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    // O_DIRECTORY: the descriptor is the folder itself, never a file the desktop could run
    // or a link swapped in after a check.
    const int fd = error ? -1 : ::open(absolute.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return core::fail(i18n::context(Context::not_a_folder, core::display(folder)));
    const bool opened = open_folder_with_portal(parent_window, fd);
    ::close(fd);
    if (opened) return {};
    return run_xdg_open(absolute.string());
}

} // namespace platform
