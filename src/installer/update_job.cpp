#include "installer/update_job.hpp"

#include "config/manifest.hpp"
#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "installer/backup_retention.hpp"
#include "installer/extract.hpp"
#include "installer/install_transaction.hpp"
#include "installer/signature.hpp"
#include "installer/temp_folder.hpp"
#include "platform/files.hpp"

#include <chrono>
#include <system_error>

namespace installer {

using i18n::Context;

namespace {

// The package to install and who signed it: downloaded, checked against the release's
// digest and the publisher's signature, or the kept one checked against the digest it was
// kept under (its signature was checked when it was installed).
struct ObtainedPackage {
    std::filesystem::path file;
    std::optional<std::string> signed_by;
};

core::Result<ObtainedPackage> obtain_package(const UpdateJob& job, const TempFolder& temp)
{
    const auto cancelled = [&] { return job.cancel.cancelled(); };
    if (job.restore) {
        job.sender.send(Progress{Validating{}});
        const std::filesystem::path file = kept_package_file(job.packages_dir, *job.restore);
        const std::string digest = TRY(sha256_file(file));
        if (digest != job.restore->sha256) return core::fail(i18n::context(Context::kept_package_mismatch, core::display(file)));
        return ObtainedPackage{file, std::nullopt};
    }
    // Known before anything is downloaded: a release that cannot pass costs no download.
    const auto keys = TRY(parse_publisher_keys(job.publisher_keys));
    if (!keys.empty() && !job.release.signature_url)
        return core::fail(i18n::context(Context::signature_missing, job.release.asset_name + std::string(github::k_signature_suffix)));

    auto package_file = download_package(job, temp.path());
    if (cancelled()) return core::fail(i18n::context(Context::update_cancelled));
    if (!package_file) return core::fail(std::move(package_file.error()));
    job.sender.send(Progress{Validating{}});
    auto verified = verify_package_digest(*package_file, job.release.digest);
    if (cancelled()) return core::fail(i18n::context(Context::update_cancelled));
    if (!verified) return core::fail(std::move(verified.error()));
    auto signed_by = check_publisher_signature(job, *package_file);
    if (cancelled()) return core::fail(i18n::context(Context::update_cancelled));
    if (!signed_by) return core::fail(std::move(signed_by.error()));
    return ObtainedPackage{std::move(*package_file), std::move(*signed_by)};
}

// Everything after the temporary folder exists, in order; each stage's message goes out as
// the stage begins. A cancellation counts until the folder is being changed, not after.
core::Result<UpdateOutcome> update_in(const UpdateJob& job, const TempFolder& temp)
{
    auto obtained = obtain_package(job, temp);
    if (job.cancel.cancelled()) return core::fail(i18n::context(Context::update_cancelled));
    if (!obtained) return core::fail(std::move(obtained.error()));
    const std::filesystem::path* package_file = &obtained->file;

    job.sender.send(Progress{Preparing{}});
    const std::string& fallback_version = job.restore ? job.restore->version : job.release.version;
    auto package = extract_package(*package_file, temp.path(), fallback_version);
    if (job.cancel.cancelled()) return core::fail(i18n::context(Context::update_cancelled));
    if (!package) return core::fail(std::move(package.error()));

    // Read before the install replaces the folder's and may move the package's away.
    const auto previous_grants = config::read_manifest_grants(job.extension_dir);
    const auto updated_grants = config::read_manifest_grants(package->root);

    job.sender.send(Progress{UpdatingFolder{}});
    // The file list goes over into the outcome rather than being held twice.
    UpdateOutcome outcome = TRY(install_package(std::move(*package), job.extension_dir, job.backups_dir, job.inventory));
    outcome.signed_by = std::move(obtained->signed_by);

    // Without a manifest before, this is a first install, not a change of permissions.
    if (previous_grants && updated_grants) outcome.new_permissions = config::new_grants(*previous_grants, *updated_grants);

    // The folder is updated whatever happens from here on: a package that cannot be kept
    // only costs the way back, and says so.
    if (!job.packages_dir.empty()) {
        auto digest = sha256_file(*package_file);
        core::Result<KeptPackages> kept = digest ? keep_installed_package(job.packages_dir, *package_file,
                                                                          {outcome.installed_version, *digest,
                                                                           job.extension_dir})
                                                 : core::fail(std::move(digest.error()));
        if (kept)
            outcome.kept_packages = std::move(*kept);
        else
            outcome.warnings.push_back(core::failure_text(kept.error()));
    }
    (void)prune_backups(job.backups_dir, std::chrono::system_clock::now());
    return outcome;
}

core::Result<std::string> fetch_signature(const UpdateJob& job, const std::string& url)
{
    auto client = TRY(github::HttpClient::create(job.http));
    const std::string headers[] = {"User-Agent: " + job.http.user_agent};
    const auto head = TRY(client.get(url, headers));
    if (head.status >= 400 && head.status <= 599)
        return core::fail("HTTP " + std::to_string(head.status) + " " + head.reason + " (" + head.url + ")");
    return client.read_whole_body(k_signature_at_most);
}

} // namespace

core::Result<std::optional<std::string>> check_publisher_signature(const UpdateJob& job,
                                                                   const std::filesystem::path& package)
{
    const auto keys = TRY(parse_publisher_keys(job.publisher_keys));
    if (keys.empty()) return std::optional<std::string>();
    if (!job.release.signature_url)
        return core::fail(i18n::context(Context::signature_missing, job.release.asset_name + std::string(github::k_signature_suffix)));

    // The signature is a few hundred bytes: read whole, never written to disk.
    const std::string text =
        TRY(core::with_context(fetch_signature(job, *job.release.signature_url), i18n::context(Context::signature_not_downloaded)));

    const KeyId id = TRY(verify_package_signature(package, text, keys, job.release.tag, job.release.asset_name));
    return std::optional(key_id_text(id));
}

void run_update(UpdateJob job)
{
    if (!job.restore) job.sender.send(Progress{Downloading{job.release.asset_name}});
    job.http.cancel = job.cancel;

    core::Result<UpdateOutcome> outcome = [&]() -> core::Result<UpdateOutcome> {
        // The marker lets the next start clear the folder away if this run is killed.
        const TempFolder temp = TRY(core::with_context(TempFolder::create(job.temp_root, k_job_marker),
                                                       i18n::context(Context::temp_folder_not_created)));
        // The folder goes with `temp` when this returns, before the final message.
        return update_in(job, temp);
    }();

    if (outcome)
        job.sender.send(Updated{std::move(*outcome)});
    else
        job.sender.send(Failed{core::failure_text(outcome.error())});
}

std::size_t remove_leftover_temp_folders(const std::filesystem::path& temp_root)
{
    const std::filesystem::path base = temp_root.empty() ? platform::temporary_directory() : temp_root;
    std::size_t removed = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(base, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        const std::filesystem::path& folder = it->path();
        const std::string name = core::display(folder.filename());
        // Named as TempFolder names them: ".tmp" and six letters or digits.
        if (name.size() != 10 || !name.starts_with(".tmp")) continue;
        if (platform::entry_type(folder) != platform::EntryType::Folder) continue;
        if (platform::entry_type(folder / k_job_marker) != platform::EntryType::File) continue;
        if (!platform::owned_by_current_user(folder)) continue;
        std::error_code ignored;
        if (std::filesystem::remove_all(folder, ignored) != static_cast<std::uintmax_t>(-1) && !ignored) ++removed;
    }
    return removed;
}

} // namespace installer
