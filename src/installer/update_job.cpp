#include "installer/update_job.hpp"

#include "installer/extract.hpp"
#include "installer/install_transaction.hpp"
#include "installer/temp_folder.hpp"

namespace installer {

namespace {

// Everything after the temporary folder exists, in order; each stage's message goes out as
// the stage begins.
core::Result<UpdateOutcome> update_in(const UpdateJob& job, const TempFolder& temp)
{
    auto package_file = download_package(job, temp.path());
    if (!package_file) return core::fail(std::move(package_file.error()));

    job.sender.send(Progress{Validating{}});
    if (auto verified = verify_package_digest(*package_file, job.release.digest); !verified)
        return core::fail(std::move(verified.error()));

    job.sender.send(Progress{Preparing{}});
    auto package = extract_package(*package_file, temp.path(), job.release.version);
    if (!package) return core::fail(std::move(package.error()));

    job.sender.send(Progress{UpdatingFolder{}});
    return install_package(*package, job.extension_dir, job.backups_dir, job.inventory);
}

} // namespace

void run_update(UpdateJob job)
{
    job.sender.send(Progress{Downloading{job.release.asset_name}});

    core::Result<UpdateOutcome> outcome = [&]() -> core::Result<UpdateOutcome> {
        auto temp = TempFolder::create(job.temp_root);
        if (!temp)
            return core::fail(std::move(temp.error()).with_context("nao foi possivel criar diretorio temporario"));
        // The folder goes with `temp` when this returns, before the final message.
        return update_in(job, *temp);
    }();

    if (outcome)
        job.sender.send(Updated{std::move(*outcome)});
    else
        job.sender.send(Failed{core::failure_text(outcome.error())});
}

} // namespace installer
