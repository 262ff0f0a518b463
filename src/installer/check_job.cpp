#include "installer/update_job.hpp"

namespace installer {

void query_latest_release(JobSender sender, github::ReleaseSource source)
{
    auto release = github::fetch_latest_release(source);
    if (release)
        sender.send(CheckDone{std::move(*release)});
    else
        sender.send(Failed{core::failure_text(release.error())});
}

} // namespace installer
