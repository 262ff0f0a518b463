#include "platform/folder_picker.hpp"

#include "core/path_text.hpp"
#include "platform/linux/dbus.hpp"
#include "platform/linux/find_on_path.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace platform {

namespace {

using namespace linux_impl;

using Picked = std::optional<std::filesystem::path>;

// --- The desktop portal --------------------------------------------------------------------

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
// The user may keep the chooser open as long as they like.
constexpr auto k_portal_answer_timeout = std::chrono::hours(24);

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a "file://" URI, percent-escapes decoded; nothing for any other URI.
std::optional<std::string> local_path_of_uri(std::string_view uri)
{
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    if (uri.starts_with("localhost/")) uri.remove_prefix(std::string_view("localhost").size());
    if (!uri.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t at = 0; at < uri.size(); ++at) {
        if (uri[at] != '%') {
            path += uri[at];
            continue;
        }
        if (at + 2 >= uri.size() || hex_value(uri[at + 1]) < 0 || hex_value(uri[at + 2]) < 0) return std::nullopt;
        path += static_cast<char>(hex_value(uri[at + 1]) * 16 + hex_value(uri[at + 2]));
        at += 2;
    }
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// What the portal's Response signal said.
struct PortalAnswer {
    bool received = false;
    Picked folder;
};

int on_portal_response(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    auto& answer = *static_cast<PortalAnswer*>(userdata);
    answer.received = true;
    std::uint32_t response = 0;
    // 0: chosen; 1: cancelled; 2: the chooser failed.
    if (sd_bus_message_read(signal, "u", &response) < 0 || response != 0) return 0;
    if (sd_bus_message_enter_container(signal, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(signal, "s", &key) < 0) return 0;
        if (std::string_view(key) == "uris" && sd_bus_message_enter_container(signal, 'v', "as") > 0) {
            // One folder was asked for: the first URI is it.
            const char* uri = nullptr;
            if (sd_bus_message_enter_container(signal, 'a', "s") > 0 && sd_bus_message_read(signal, "s", &uri) > 0) {
                if (const auto path = local_path_of_uri(uri)) answer.folder = core::path_from_utf8(*path);
            }
            return 0;
        }
        if (sd_bus_message_skip(signal, "v") < 0 || sd_bus_message_exit_container(signal) < 0) return 0;
    }
    return 0;
}

Slot subscribe_to_response(sd_bus* bus, const std::string& request_path, PortalAnswer& answer)
{
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, k_portal_name, request_path.c_str(), "org.freedesktop.portal.Request",
                            "Response", on_portal_response, &answer) < 0)
        return nullptr;
    return Slot(slot);
}

// The folder the portal's chooser gave; outer nothing when no portal chooser is running.
std::optional<Picked> pick_with_portal(const FolderRequest& request)
{
    auto bus = open_session_bus();
    if (!bus || !name_has_owner(bus->get(), k_portal_name)) return std::nullopt;

    // The request object's path is known before the call, so the answer cannot be missed.
    const char* unique_name = nullptr;
    if (sd_bus_get_unique_name(bus->get(), &unique_name) < 0 || unique_name[0] != ':') return std::nullopt;
    std::string sender(unique_name + 1);
    std::ranges::replace(sender, '.', '_');
    static std::atomic<unsigned> requests{0};
    const std::string token = "veu" + std::to_string(::getpid()) + "_" + std::to_string(++requests);
    std::string request_path = std::string(k_portal_path) + "/request/" + sender + "/" + token;

    PortalAnswer answer;
    Slot response_match = subscribe_to_response(bus->get(), request_path, answer);
    if (!response_match) return std::nullopt;
    // A portal that goes away while its dialog is open will never answer: that counts as
    // a cancel.
    sd_bus_slot* raw_gone = nullptr;
    if (sd_bus_match_signal(
            bus->get(), &raw_gone, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameOwnerChanged",
            [](sd_bus_message* signal, void* userdata, sd_bus_error*) -> int {
                const char* name = nullptr;
                const char* old_owner = nullptr;
                const char* new_owner = nullptr;
                if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) >= 0 &&
                    std::string_view(name) == k_portal_name && *new_owner == '\0')
                    static_cast<PortalAnswer*>(userdata)->received = true;
                return 0;
            },
            &answer) < 0)
        return std::nullopt;
    const Slot portal_gone(raw_gone);

    BusError error;
    sd_bus_message* raw_reply = nullptr;
    const int called = sd_bus_call_method(
        bus->get(), k_portal_name, k_portal_path, "org.freedesktop.portal.FileChooser", "OpenFile", error.get(),
        &raw_reply, "ssa{sv}", request.parent_window.c_str(), request.title.c_str(), 3, "handle_token", "s",
        token.c_str(), "directory", "b", 1, "modal", "b", 1);
    const Message reply(raw_reply);
    // A portal without a file chooser: the programs below may still have one.
    if (called < 0) return std::nullopt;

    const char* handle = nullptr;
    if (sd_bus_message_read(raw_reply, "o", &handle) < 0) return Picked{};
    if (request_path != handle && !answer.received) {
        // Older portals choose the path themselves.
        request_path = handle;
        response_match = subscribe_to_response(bus->get(), request_path, answer);
        if (!response_match) return Picked{};
    }
    process_until(bus->get(), [&] { return answer.received; }, k_portal_answer_timeout);
    return answer.folder;
}

// --- Chooser programs ----------------------------------------------------------------------

// The chooser programs this build knows, best first, with their arguments.
struct Chooser {
    const char* program;
    std::vector<std::string> arguments;
};

std::array<Chooser, 2> choosers(const FolderRequest& request)
{
    return {{
        {"zenity", {"--file-selection", "--directory", "--title=" + request.title}},
        {"kdialog", {"--title", request.title, "--getexistingdirectory"}},
    }};
}

// Runs `executable` with `arguments`, no shell, stdin from /dev/null, and returns what it
// wrote to stdout when it exited with status 0.
std::optional<std::string> run_and_capture(const std::string& executable, const std::vector<std::string>& arguments)
{
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }

    std::string output;
    std::array<char, 4096> buffer;
    while (true) {
        const ssize_t got = ::read(pipe_ends[0], buffer.data(), buffer.size());
        if (got > 0) {
            output.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(pipe_ends[0]);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

} // namespace

core::Result<std::optional<std::filesystem::path>> pick_folder(const FolderRequest& request)
{
    if (auto picked = pick_with_portal(request)) return std::move(*picked);
    for (const Chooser& chooser : choosers(request)) {
        const auto executable = find_on_path(chooser.program);
        if (!executable) continue;
        // The first chooser found is the desktop's: its cancel is the user's answer.
        auto output = run_and_capture(*executable, chooser.arguments);
        if (!output) return std::optional<std::filesystem::path>{};
        while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) output->pop_back();
        if (output->empty() || output->front() != '/') return std::optional<std::filesystem::path>{};
        return std::optional<std::filesystem::path>{core::path_from_utf8(*output)};
    }
    return core::fail("no folder chooser found: install zenity or kdialog");
}

} // namespace platform
