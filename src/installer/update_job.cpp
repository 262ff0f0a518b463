#include "installer/update_job.hpp"

#include "config/manifest.hpp"
#include "core/path_text.hpp"
#include "installer/backup_retention.hpp"
#include "installer/extract.hpp"
#include "installer/install_transaction.hpp"
#include "installer/temp_folder.hpp"

#include <chrono>

namespace installer {

namespace {

// The package to install: downloaded and checked against the release's digest, or the kept
// one checked against the digest it was kept under.
core::Result<std::filesystem::path> obtain_package(const UpdateJob& job, const TempFolder& temp)
{
    if (job.restore) {
        job.sender.send(Progress{Validating{}});
        const std::filesystem::path file = kept_package_file(job.packages_dir, *job.restore);
        auto digest = sha256_file(file);
        if (!digest) return core::fail(std::move(digest.error()));
        if (*digest != job.restore->sha256) return core::fail("pacote guardado nao confere: " + core::display(file));
        return file;
    }
    auto package_file = download_package(job, temp.path());
    if (!package_file) return core::fail(std::move(package_file.error()));
    job.sender.send(Progress{Validating{}});
    if (auto verified = verify_package_digest(*package_file, job.release.digest); !verified)
        return core::fail(std::move(verified.error()));
    return package_file;
}

// Everything after the temporary folder exists, in order; each stage's message goes out as
// the stage begins.
core::Result<UpdateOutcome> update_in(const UpdateJob& job, const TempFolder& temp)
{
    auto package_file = obtain_package(job, temp);
    if (!package_file) return core::fail(std::move(package_file.error()));

    job.sender.send(Progress{Preparing{}});
    const std::string& fallback_version = job.restore ? job.restore->version : job.release.version;
    auto package = extract_package(*package_file, temp.path(), fallback_version);
    if (!package) return core::fail(std::move(package.error()));

    // Read before the install replaces it.
    const auto previous_grants = config::read_manifest_grants(job.extension_dir);

    job.sender.send(Progress{UpdatingFolder{}});
    auto outcome = install_package(*package, job.extension_dir, job.backups_dir, job.inventory);
    if (!outcome) return outcome;

    // Without a manifest before, this is a first install, not a change of permissions.
    if (previous_grants)
        if (const auto updated = config::read_manifest_grants(package->root))
            outcome->new_permissions = config::new_grants(*previous_grants, *updated);

    // The folder is updated whatever happens from here on: a package that cannot be kept
    // only costs the way back, and says so.
    if (!job.packages_dir.empty()) {
        auto digest = sha256_file(*package_file);
        core::Result<KeptPackages> kept = digest ? keep_installed_package(job.packages_dir, *package_file,
                                                                          {outcome->installed_version, *digest,
                                                                           job.extension_dir})
                                                 : core::fail(std::move(digest.error()));
        if (kept)
            outcome->kept_packages = std::move(*kept);
        else
            outcome->warnings.push_back(core::failure_text(kept.error()));
    }
    (void)prune_backups(job.backups_dir, std::chrono::system_clock::now());
    return outcome;
}

} // namespace

void run_update(UpdateJob job)
{
    if (!job.restore) job.sender.send(Progress{Downloading{job.release.asset_name}});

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
