/*
 * Gives tests a D-Bus session bus of their own and a peer that acts on it from a separate thread.
 * PrivateSessionBus starts a dbus-daemon in a temporary folder and points DBUS_SESSION_BUS_ADDRESS
 * at it; SessionBusAddress only swaps that variable for a while. BusPeer connects to whatever the
 * variable names at that moment, so the bus has to exist first. After that its thread alone uses
 * the connection, and other threads hand it work through run().
 */
#include "support/session_bus.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace test_support {

namespace {

// Keeps "not set" apart from "set but empty", so that restore_address() can bring back either
// state.
std::optional<std::string> current_address()
{
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return std::string(value);
    return std::nullopt;
}

void restore_address(const std::optional<std::string>& saved)
{
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::filesystem::path make_folder()
{
    // mkdtemp replaces the six X's in place, so the string holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "veu-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace

PrivateSessionBus::PrivateSessionBus() : folder_(make_folder()), saved_address_(current_address())
{
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 loses the close-on-exec flag, so the daemon keeps it as standard
    // output while both original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    // It complains about resource limits it cannot raise; nothing the tests need.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A configuration of our own: no services that the bus could start on demand, so
    // nothing on this machine answers in the tests' place.
    const std::filesystem::path config = folder_ / "bus.conf";
    write_file(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=" + (folder_ / "bus").string() + "</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n");
    // With --nofork the spawned process stays the daemon itself, so daemon_ is the right process
    // to signal and wait for. The address goes to descriptor 1, the pipe.
    std::vector<std::string> arguments{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                                       "--print-address=1"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        throw std::runtime_error("could not start dbus-daemon");
    }
    // The daemon prints its address once it listens.
    std::array<char, 512> buffer;
    // The line may arrive in several pieces, so reading goes on to the newline. If the daemon
    // exits early, read returns 0 instead of blocking, because the parent has closed its own copy
    // of the write end.
    while (address_.find('\n') == std::string::npos) {
        const ssize_t got = ::read(pipe_ends[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        address_.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    if (const auto end = address_.find('\n'); end != std::string::npos) address_.resize(end);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

// Waits for the daemon to exit before removing the folder, which holds its socket and
// configuration. The wait also reaps the child and is repeated when a signal interrupts it.
PrivateSessionBus::~PrivateSessionBus()
{
    restore_address(saved_address_);
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        int status = 0;
        while (::waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Saves the old value before overwriting it. Nested objects have to end in reverse order, or a
// stale address is put back.
SessionBusAddress::SessionBusAddress(const std::string& address) : saved_(current_address())
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

SessionBusAddress::~SessionBusAddress() { restore_address(saved_); }

BusPeer::BusPeer()
{
    if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("the peer could not connect to the session bus");
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
}

// The thread uses both the connection and the eventfd, so it is joined before either is closed.
// The write ends a poll() that could otherwise last up to a second.
BusPeer::~BusPeer()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    ::close(wake_fd_);
}

// Queues `work` for the peer's thread and blocks until it has run; an exception from it is
// rethrown here by the future. Calling this from the peer's own thread would wait forever, as that
// thread is the one that runs the queue.
void BusPeer::run(const std::function<void(sd_bus*)>& work)
{
    // `work` can be captured by reference because this call does not return before the task is
    // finished.
    std::packaged_task<void()> task([this, &work] { work(bus_); });
    auto done = task.get_future();
    {
        const std::lock_guard lock(mutex_);
        // Queued before the eventfd is written, so the task is already there when the thread
        // wakes.
        tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    done.get();
}

std::string BusPeer::unique_name()
{
    std::string name;
    run([&](sd_bus* bus) {
        const char* unique = nullptr;
        // Copied inside the task, as the pointer refers to memory of the connection. On failure
        // the name stays empty.
        if (sd_bus_get_unique_name(bus, &unique) >= 0) name = unique;
    });
    return name;
}

void BusPeer::loop()
{
    for (;;) {
        // A positive result means there may be more to do. Messages already read into the
        // connection's queue would not wake poll(), so they are used up first.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        std::deque<std::packaged_task<void()>> tasks;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) return;
            // Takes the whole queue at once and runs it without the lock, so other threads can
            // queue more in the meantime.
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        // A task may have left messages waiting inside the connection, so they are processed
        // before the thread sleeps.
        if (!tasks.empty()) continue;

        std::array<pollfd, 2> watched{{{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                                       {wake_fd_, POLLIN, 0}}};
        std::uint64_t usec = 0;
        int timeout_ms = 1000;
        // The bus gives an absolute time on the monotonic clock in microseconds, and UINT64_MAX
        // when it has no timeout.
        if (sd_bus_get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            // One millisecond is added because the division rounds down: 2500 microseconds ahead
            // gives 3 ms, not 2, so poll() does not wake too early. A time already past gives 0,
            // and the cap is one second.
            timeout_ms = usec <= now_usec ? 0 : static_cast<int>(std::min<std::uint64_t>((usec - now_usec) / 1000 + 1, 1000));
        }
        ::poll(watched.data(), watched.size(), timeout_ms);
        // Reading sets the counter back to zero, however many writes were made. The descriptor is
        // non-blocking, so this returns at once when something else ended the poll.
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto read_back = ::read(wake_fd_, &drained, sizeof drained);
    }
}

// Checks `done` before the first step and before the deadline, so a condition that already holds
// succeeds even with a zero timeout. `step` runs on the calling thread and is not interrupted; a
// slow one can overrun the limit.
bool wait_until(const std::function<bool()>& done, const std::function<void()>& step, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        step();
    }
    return true;
}

} // namespace test_support
