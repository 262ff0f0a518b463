#include "app/app_state.hpp"
#include "config/app_config.hpp"
#include "installer/update_job.hpp"
#include "platform/single_instance.hpp"
#include "shell/launch_options.hpp"
#include "shell/window_shell.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// The claim lives beside config.json, the file two copies must not both write; without
// per-user folders, in the system's place for it.
std::filesystem::path claim_folder()
{
    auto paths = config::locate_data_paths();
    if (!paths) return {};
    std::filesystem::path folder = paths->config_file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error ? std::filesystem::path() : folder;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef VEU_REPORT_FIRST_FRAME
    // Benchmark builds only: when the program's own code began (see bench/startup_bench).
    std::fprintf(stderr, "moment main %lld %.1f\n",
                 static_cast<long long>(
                     std::chrono::nanoseconds(std::chrono::system_clock::now().time_since_epoch()).count()),
                 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
#endif
    // One copy per user: a second start brings the running copy's window forward and ends
    // before it opens a window or touches any file.
    const auto claim = platform::claim_single_instance(
        {.name = "veltrano-extension-updater", .window_title = std::string(app::k_app_name), .folder = claim_folder()});
    if (!claim) return 0;
    // Unchecked, another copy may be running: this one then changes nothing.
    std::optional<std::string> not_sole_copy;
    if (!claim->failure().empty()) not_sole_copy = claim->failure();
    // What killed runs left in the temporary folder; no job of ours runs now.
    if (!not_sole_copy) (void)installer::remove_leftover_temp_folders();

    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = shell::run_window_shell(shell::parse_command_line(arguments), std::move(not_sole_copy));
    // A check job may still be running on its detached thread; ending here, without the
    // library clean-ups that run at exit, keeps it from racing them. The shell has already
    // saved everything, and an update in progress was waited for.
    std::fflush(nullptr);
    std::_Exit(status);
}
