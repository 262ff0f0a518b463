#include "platform/folder_picker.hpp"

#include "core/path_text.hpp"
#include "platform/environment.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// The chooser programs this build knows, best first, with their arguments.
struct Chooser {
    const char* program;
    std::vector<std::string> arguments;
};

const std::array<Chooser, 2>& choosers()
{
    static const std::array<Chooser, 2> list{{
        {"zenity", {"--file-selection", "--directory"}},
        {"kdialog", {"--getexistingdirectory"}},
    }};
    return list;
}

// The first executable file named `program` in a folder of PATH.
std::optional<std::string> find_on_path(std::string_view program)
{
    const auto path = environment_variable("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            std::string candidate(folder);
            candidate += '/';
            candidate += program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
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

core::Result<std::optional<std::filesystem::path>> pick_folder()
{
    for (const Chooser& chooser : choosers()) {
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
