#pragma once

#include "app/app_state.hpp"
#include "app/services.hpp"
#include "github/release.hpp"

#include <string>

// Stand-ins shared by the controller and view tests.
namespace test_support {

// Counts the jobs it is asked to start and starts none.
class RecordingJobs : public app::JobRunner {
public:
    bool start_check(installer::JobSender) override
    {
        ++checks;
        return true;
    }
    bool start_update(installer::UpdateJob) override
    {
        ++updates;
        return true;
    }
    int checks = 0;
    int updates = 0;
};

// A check job as the views see it running. Nothing will ever send on it, so a frame of the
// controller would end it as a job that stopped without a result.
inline app::Checking running_check(bool then_update = false)
{
    auto channel = core::make_channel<installer::JobMessage>();
    return app::Checking{.receiver = std::move(channel.second), .then_update = then_update};
}

// A release of `version` with an asset that nothing downloads.
inline github::ReleaseInfo release_info(const std::string& version)
{
    github::ReleaseInfo info;
    info.version = version;
    info.parsed_version = github::parse_version(version).value();
    info.asset_name = "extension.zip";
    info.download_url = "https://example.invalid/extension.zip";
    return info;
}

} // namespace test_support
