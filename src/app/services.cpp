#include "app/services.hpp"

#include "platform/folder_picker.hpp"

#include <system_error>
#include <thread>

namespace app {

namespace {

// One detached thread per job: a job owns everything it needs and ends by itself, so
// nothing ever waits for it.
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

private:
    template <typename Work>
    static bool launch(Work work)
    {
        try {
            std::thread(std::move(work)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
};

} // namespace

Services real_services()
{
    return Services{
        .jobs = std::make_shared<ThreadJobRunner>(),
        // The notification-area icon of this system is not built yet.
        .create_tray = []() -> core::Result<std::unique_ptr<Tray>> { return core::fail("could not add tray icon"); },
        .now = [] { return std::chrono::steady_clock::now(); },
        .pick_folder = platform::pick_folder,
    };
}

} // namespace app
