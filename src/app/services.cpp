/*
 * Connects the controller to the running system: background threads, the notification area, the
 * login start, clocks and a random source. real_services() bundles these as a table of callables
 * plus one shared job runner, and the controller reaches the system through that table. A job
 * travels one way: the controller hands over a sender or an UpdateJob, a detached thread takes
 * ownership of it, and results come back through the channel the controller polls each frame. Tray
 * calls pass straight through to the platform handle.
 */
#include "app/services.hpp"

#include "app/app_icon.hpp"
#include "app/app_state.hpp"
#include "platform/autostart.hpp"
#include "platform/folder_picker.hpp"
#include "platform/open_external.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace embedded {
extern const unsigned char app_icon_png[];
extern const std::size_t app_icon_png_size;
} // namespace embedded

namespace app {

std::span<const unsigned char> app_icon_png() { return {embedded::app_icon_png, embedded::app_icon_png_size}; }

namespace {

// One detached thread per job: a job owns everything it needs and ends by itself, so
// nothing ever waits for it. A job started while the runner holds waits at its start for
// release(); the wait is shared with the job, so the runner may go first.
class ThreadJobRunner final : public JobRunner {
public:
    bool start_check(installer::JobSender sender) override
    {
        return launch([tx = std::move(sender)]() mutable { installer::query_latest_release(std::move(tx)); });
    }
    bool start_update(installer::UpdateJob job) override
    {
        return launch([job = std::move(job)]() mutable { installer::run_update(std::move(job)); });
    }
    void hold() override
    {
        // A second hold() before release() keeps the same gate, so one release() frees every job
        // that waits.
        if (!held_) held_ = std::make_shared<Hold>();
    }
    void release() override
    {
        if (!held_) return;
        {
            const std::scoped_lock lock(held_->mutex);
            // Set under the mutex: otherwise a job that has just seen false but does not sleep yet
            // could miss the notification and wait forever.
            held_->released = true;
        }
        held_->changed.notify_all();
        // Jobs started from now on copy a null pointer and run at once; those still waking keep
        // the gate alive through their own copies.
        held_.reset();
    }

private:
    // A gate that opens once: released never returns to false, and the next hold() makes a new
    // gate.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;

        void wait()
        {
            std::unique_lock lock(mutex);
            // The predicate covers a release that came before this wait as well as spurious
            // wake-ups.
            changed.wait(lock, [this] { return released; });
        }
    };

    template <typename Work>
    bool launch(Work work)
    {
        try {
            // held_ is copied on the calling thread, so the new thread never touches the runner. A
            // held job still counts as started: the caller gets true and shows it as running.
            std::thread([held = held_, work = std::move(work)]() mutable {
                if (held) held->wait();
                work();
            }).detach();
            return true;
        } catch (const std::system_error&) {
            // No thread could be started. The controller turns this false into a failure message
            // and goes back to idle.
            return false;
        }
    }

    // Only the controller's thread calls the runner.
    std::shared_ptr<Hold> held_;
};

// The system's notification-area icon as the controller sees it.
class SystemTray final : public Tray {
public:
    explicit SystemTray(std::unique_ptr<tray::TrayHandle> handle) : handle_(std::move(handle)) {}

    std::optional<TrayCommand> try_receive() override { return handle_->try_receive(); }
    void set_labels(const std::array<std::string, 3>& labels) override { handle_->set_labels(labels); }
    core::Result<> show_balloon(const std::string& title, const std::string& body) override
    {
        return handle_->show_balloon(title, body);
    }
    bool take_balloon_failure() override { return handle_->take_balloon_failure(); }
    std::optional<platform::WaitRequest> wait_request() override { return handle_->wait_request(); }
    void dispatch() override { handle_->dispatch(); }

private:
    std::unique_ptr<tray::TrayHandle> handle_;
};

core::Result<std::unique_ptr<Tray>> create_system_tray(tray::WindowHooks window)
{
    auto handle = TRY(tray::TrayHandle::create(std::move(window), std::string(k_app_name), app_icon_png()));
    return std::unique_ptr<Tray>(std::make_unique<SystemTray>(std::move(handle)));
}

// This program as login starts it: hidden in the notification area.
core::Result<platform::LoginStart> login_start_entry()
{
    auto program = TRY(platform::running_program());
    return platform::LoginStart{.id = std::string(k_app_id),
                                .name = std::string(k_app_name),
                                .program = std::move(program),
                                .argument = std::string(k_start_hidden_argument)};
}

LoginStartSwitch system_login_start()
{
    return LoginStartSwitch{
        .read = []() -> core::Result<bool> {
            // Only the entry's name counts here, not the program it points at.
            return platform::login_start_enabled(
                platform::LoginStart{.id = std::string(k_app_id), .name = std::string(k_app_name), .program = {}, .argument = {}});
        },
        .write = [](bool on) -> core::Result<> {
            // Switching off needs the full entry too, so failing to find the running program fails
            // both directions.
            const auto entry = TRY(login_start_entry());
            return platform::set_login_start(entry, on);
        },
    };
}

} // namespace

Services real_services()
{
    return Services{
        .jobs = std::make_shared<ThreadJobRunner>(),
        .create_tray = create_system_tray,
        .now = [] { return std::chrono::steady_clock::now(); },
        .pick_folder = [](const std::string& title) { return platform::pick_folder(platform::FolderRequest{title, {}}); },
        .open_url = [](const std::string& url) { return platform::open_url(url); },
        .open_folder = [](const std::filesystem::path& folder) { return platform::open_folder(folder); },
        .login_start = system_login_start(),
        .wall_now = [] { return std::chrono::system_clock::now(); },
        .random =
            [] {
                static std::mutex lock;
                // One engine, seeded at the first call and shared by later ones; drawing changes
                // its state, hence the lock. A draw of 0.5 makes run_check add 0.5 * 1,800,000 ms
                // * 0.1 = 90 seconds to the half hour.
                static std::mt19937_64 engine{std::random_device{}()};
                const std::scoped_lock held(lock);
                return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
            },
    };
}

} // namespace app
