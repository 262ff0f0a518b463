#include "installer/update_job.hpp"

namespace installer {

void query_latest_release(JobSender sender, github::ReleaseSource source)
{
    std::optional<std::chrono::system_clock::time_point> rate_limit_reset;
    auto release = github::fetch_latest_release(source, &rate_limit_reset);
    if (release)
        sender.send(CheckDone{std::move(*release)});
    else
        sender.send(Failed{core::failure_text(release.error()), rate_limit_reset});
}

} // namespace installer
