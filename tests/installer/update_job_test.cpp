/*
 * Runs whole update jobs and judges them by the messages they send and by what is on disk
 * afterwards. Most tests build a zip in memory, put it into the query of a loopback URL that sends
 * it back as the response body, and hand `installer::run_update` a release pointing there together
 * with the sending end of a channel. Those jobs run on the test's own thread, so the receiver can
 * be drained once the call returns; the cancellation test alone needs a worker thread. The
 * extension, backup, package and temporary folders lie under a `TempDir`, so a test can look for
 * leftovers. The last tests leave the job out and check how marked temporary folders are cleared.
 */
#include "installer/extract.hpp"
#include "installer/update_job.hpp"

#include "config/manifest.hpp"
#include "core/path_text.hpp"
#include "installer/package_store.hpp"
#include "installer/temp_folder.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

namespace fs = std::filesystem;
using installer::JobMessage;
using test_support::TempDir;

std::string package_zip()
{
    // Two stored entries and one Deflate entry (method 8), all under one top folder `ext/`. The
    // 200,000 equal bytes squeeze to very little, which keeps the zip short enough to travel
    // inside a URL.
    test_support::ZipArchive archive;
    archive.entries = {test_support::stored_entry("ext/manifest.json", R"({"manifest_version": 3, "version": "2.1.0"})"),
                       test_support::stored_entry("ext/js/background.js", "chrome.runtime.onInstalled.addListener(() => {});"),
                       test_support::compressed_entry("ext/big.txt", 8, test_support::raw_deflate(std::string(200'000, 'z')),
                                                      std::string(200'000, 'z'))};
    return test_support::write_zip(archive);
}

// One update job against the loopback server, its messages collected once it is done.
struct Finished {
    // In the order they were sent, so `back()` is how the job ended.
    std::vector<JobMessage> messages;
    // Has to stay above the paths: members are initialised in the order they are declared, and
    // each path below is built from `dir`.
    TempDir dir;
    // Nothing here creates this folder. If it exists after a job, the job made it, which is how
    // the failure tests see that nothing was installed.
    fs::path ext = dir / "ext";
    fs::path backups = dir / "backups";
    fs::path temp = dir / "temp";
};

void run(Finished& run, const std::string& zip, std::optional<std::string> digest)
{
    // The temporary root must be there before the job, and stay there, because the emptiness check
    // afterwards throws on a missing folder.
    fs::create_directories(run.temp);
    auto [sender, receiver] = core::make_channel<JobMessage>();
    github::ReleaseInfo release;
    release.version = "2.1.0";
    release.asset_name = "extension.zip";
    release.download_url = test_support::https_url("/respond?body=" + test_support::url_encode(zip));
    release.digest = std::move(digest);
    // Positional, so the order matters: the first `{}` is the inventory (nothing installed yet)
    // and the last is the cancel token. `packages_dir` and `restore` come after these and keep
    // their defaults.
    installer::run_update(installer::UpdateJob{release, run.ext, run.backups, {}, std::move(sender),
                                               test_support::loopback_http(), run.temp, {}});
    // The job has already returned, so a single drain gets its whole sequence.
    for (JobMessage& message : receiver.drain()) run.messages.push_back(std::move(message));
    // The only sender was moved into the job. It must be gone by now, since that is how a receiver
    // learns that no more messages will come.
    EXPECT_TRUE(receiver.senders_gone());
}

// The message sequence in short: "Downloading extension.zip", "Percent", ..., "Updated".
std::vector<std::string> outline(const std::vector<JobMessage>& messages)
{
    std::vector<std::string> names;
    for (const JobMessage& message : messages) {
        if (const auto* progress = std::get_if<installer::Progress>(&message)) {
            // The stage is a variant too, so the name is picked by type at compile time. Percent
            // and kilobyte values are dropped, which keeps the expected lists free of numbers. A
            // stage type not named here would come out as "UpdatingFolder", so a new one needs its
            // own branch.
            names.push_back(std::visit(
                [](const auto& stage) -> std::string {
                    using Stage = std::decay_t<decltype(stage)>;
                    if constexpr (std::is_same_v<Stage, installer::Downloading>) return "Downloading " + stage.asset_name;
                    else if constexpr (std::is_same_v<Stage, installer::DownloadPercent>) return "Percent";
                    else if constexpr (std::is_same_v<Stage, installer::DownloadKilobytes>) return "Kilobytes";
                    else if constexpr (std::is_same_v<Stage, installer::Validating>) return "Validating";
                    else if constexpr (std::is_same_v<Stage, installer::Preparing>) return "Preparing";
                    else return "UpdatingFolder";
                },
                progress->stage));
        } else if (std::holds_alternative<installer::Updated>(message)) {
            names.push_back("Updated");
        } else if (const auto* failed = std::get_if<installer::Failed>(&message)) {
            // The failure text stays in the outline, so comparing outlines also compares the exact
            // error message.
            names.push_back("Failed: " + failed->text);
        } else {
            // Whatever is neither progress, success nor failure ends up here.
            names.push_back("CheckDone");
        }
    }
    return names;
}

// Throws when the path does not exist, so a job that removed the temporary root itself makes the
// test fail instead of passing as empty.
bool is_empty_folder(const fs::path& folder) { return fs::is_empty(folder); }

TEST(RunUpdate, InstallsAVerifiedPackageAndReportsEveryStage)
{
    const std::string zip = package_zip();
    // The hash function takes a file, so the zip is written out once just to get its digest. This
    // folder is apart from the job's own, which must end up empty.
    TempDir scratch;
    test_support::write_file(scratch / "p.zip", zip);
    const std::string digest = "sha256:" + installer::sha256_file(scratch / "p.zip").value();

    Finished done;
    run(done, zip, digest);
    // The body is smaller than a progress step, so the only progress is reaching the total.
    EXPECT_EQ(outline(done.messages), (std::vector<std::string>{"Downloading extension.zip", "Percent", "Validating",
                                                                 "Preparing", "UpdatingFolder", "Updated"}));
    // Fatal on purpose: `std::get` on the next line would throw if the job had ended any other
    // way.
    ASSERT_TRUE(std::holds_alternative<installer::Updated>(done.messages.back()));
    const installer::UpdateOutcome& outcome = std::get<installer::Updated>(done.messages.back()).outcome;
    EXPECT_EQ(outcome.installed_version, "2.1.0");
    EXPECT_EQ(outcome.inventory.target_dir, done.ext);

    // The outcome describes the folder exactly.
    std::size_t files_on_disk = 0;
    // Each entry adds 0 or 1, so folders are walked through but not counted.
    for (const auto& entry : fs::recursive_directory_iterator(done.ext)) files_on_disk += entry.is_regular_file();
    EXPECT_EQ(files_on_disk, outcome.inventory.files.size());
    // Every listed file must exist with its hash and size. Together with the equal counts above,
    // this also proves that no file lies in the folder without being listed.
    for (const auto& [relative, file] : outcome.inventory.files) {
        const fs::path path = installer::join_relative(done.ext, relative).value();
        EXPECT_EQ(installer::sha256_file(path).value(), file.sha256) << relative;
        EXPECT_EQ(fs::file_size(path), file.size) << relative;
    }
    EXPECT_TRUE(is_empty_folder(done.temp));
}

TEST(RunUpdate, FailuresEndTheSequenceAndLeaveNoTemporaryFiles)
{
    // `outline` is the full expected sequence, so a case also pins the stage at which the job
    // stops.
    struct Case {
        std::string name;
        std::string zip;
        std::optional<std::string> digest;
        std::vector<std::string> outline;
    };
    const std::string zip = package_zip();
    // The wrong digest is well formed, 64 hex digits, and simply belongs to other bytes; the job
    // stops at "Validating" and never reports "Preparing". Without a digest the plain text gets
    // past validation and fails only when it is opened as a zip, one stage later.
    const Case cases[] = {
        {"wrong digest", zip, "sha256:" + std::string(64, 'a'),
         {"Downloading extension.zip", "Percent", "Validating", "Failed: sha256 do download nao confere"}},
        {"not a zip", "plain text", std::nullopt,
         {"Downloading extension.zip", "Percent", "Validating", "Preparing",
          "Failed: zip invalido: could not find the end of central directory record"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Finished done;
        run(done, c.zip, c.digest);
        EXPECT_EQ(outline(done.messages), c.outline);
        EXPECT_TRUE(is_empty_folder(done.temp));
        // Both failures come before the extension folder is touched, so it must not even have been
        // created.
        EXPECT_FALSE(fs::exists(done.ext));
    }
}

// Hostile servers, through the whole job: each ends with its own failure, names its limit,
// and leaves nothing in the temporary folder. Limits are the product's but for the time
// ones, shortened so that the trickles end soon.
TEST(RunUpdate, HostileDownloadsEndWithTheirLimit)
{
    struct Case {
        std::string name;
        std::string url;
        // The size the release states for its asset. It serves as the limit on the body and as the
        // value that an announced length is compared with.
        std::optional<std::uint64_t> asset_size;
        bool low_speed; // the rate check instead of the deadline
        std::string failure;
    };
    // Each URL is built the same way for the request and for the expected text, because the
    // failure messages quote the URL in full.
    const auto at = [](const std::string& query) { return test_support::https_url("/respond?" + query); };
    const std::string plain = test_support::http_url("/respond?body=x");
    // The https address answers with a redirect to the plain http one. The message names both: the
    // target that was refused and the address first asked for.
    const std::string downgrade = at("redirect=" + test_support::url_encode(plain));
    // In the queries `size` is what the server sends and `length` what it announces. A body of
    // 1001 bytes is one over the limit of 1000 and must already fail. With `length=10737418240`
    // the announced length alone contradicts the release. The two trickles send the same 1000
    // bytes slowly and differ in which time limit stops them.
    const Case cases[] = {
        {"endless body", at("size=1000000000000&length=close"), 1000, false,
         "falha lendo download: a resposta passa de 1000 bytes (" + at("size=1000000000000&length=close") + ")"},
        {"longer than the size", at("size=1001&length=none"), 1000, false,
         "falha lendo download: a resposta passa de 1000 bytes (" + at("size=1001&length=none") + ")"},
        {"lying length", at("size=1000&length=10737418240"), 1000, false,
         "falha ao baixar a extensao: o download anuncia 10737418240 bytes, mas o release diz 1000 bytes (" +
             at("size=1000&length=10737418240") + ")"},
        {"trickle past the deadline", at("size=1000&trickle_ms=100"), 1000, false,
         "falha lendo download: a transferencia nao terminou em 1500 ms (" + at("size=1000&trickle_ms=100") + ")"},
        {"trickle below the rate", at("size=1000&trickle_ms=200"), 1000, true,
         "falha lendo download: transferencia lenta demais: menos de 1024 bytes/s por 1 s (" +
             at("size=1000&trickle_ms=200") + ")"},
        {"https to http", downgrade, 1000, false,
         "falha ao baixar a extensao: redirecionamento de https para " + plain + " recusado (" + downgrade + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Finished done;
        // This test builds its job itself instead of calling `run`, as it needs its own limits and
        // asset size, so it also has to create the temporary root.
        fs::create_directories(done.temp);
        auto [sender, receiver] = core::make_channel<JobMessage>();
        github::ReleaseInfo release;
        release.version = "2.1.0";
        release.asset_name = "extension.zip";
        release.download_url = c.url;
        release.asset_size = c.asset_size;
        github::HttpSettings http = test_support::loopback_http();
        // Only one time limit may fire per case, or the message would depend on timing. The rate
        // case gets a deadline of 60 s, far beyond its window of 1 s; the others get 1500 ms, the
        // figure quoted in the deadline message.
        http.limits.transfer_base = c.low_speed ? std::chrono::milliseconds(60'000) : std::chrono::milliseconds(1'500);
        http.limits.low_speed_window = std::chrono::seconds(1);
        // No transfer is slower than zero bytes per second, so this leaves the deadline as the
        // only thing that can end a trickle.
        if (!c.low_speed) http.limits.low_speed_bytes_per_second = 0;
        installer::run_update(installer::UpdateJob{release, done.ext, done.backups, {}, std::move(sender), http, done.temp, {}});
        for (JobMessage& message : receiver.drain()) done.messages.push_back(std::move(message));
        ASSERT_FALSE(done.messages.empty());
        // Just the last message is compared. How many progress reports come before it depends on
        // how far each transfer got.
        EXPECT_EQ(outline({done.messages.back()}), std::vector<std::string>{"Failed: " + c.failure});
        EXPECT_TRUE(is_empty_folder(done.temp));
        EXPECT_FALSE(fs::exists(done.ext));
    }
}

// A package of the extension at `version` with `files` besides its manifest.
std::string versioned_zip(const std::string& manifest, const std::vector<std::pair<std::string, std::string>>& files)
{
    // The manifest sits at the top of the archive here, while `package_zip` puts everything under
    // `ext/`, so the tests cover both layouts.
    test_support::ZipArchive archive;
    archive.entries.push_back(test_support::stored_entry("manifest.json", manifest));
    for (const auto& [name, content] : files) archive.entries.push_back(test_support::stored_entry(name, content));
    return test_support::write_zip(archive);
}

// The extension folder, the backups and the kept packages of one user, updated and
// restored by whole update jobs against the loopback server.
struct UserFolders {
    TempDir dir;
    fs::path ext = dir / "ext";
    fs::path backups = dir / "data" / "backups";
    fs::path packages = dir / "data" / "packages";
    fs::path temp = dir / "temp";
    // What the last successful run installed. Each run passes it to the next job, as a program
    // that remembers its installation would.
    config::ManagedInventory inventory;

    // Only the temporary root is created up front; the extension, backup and package folders are
    // left to the jobs.
    UserFolders() { fs::create_directories(temp); }

    std::vector<JobMessage> run(const std::string& zip, std::optional<installer::KeptPackage> restore = {})
    {
        auto [sender, receiver] = core::make_channel<JobMessage>();
        github::ReleaseInfo release;
        // Deliberately unlike any manifest in these tests. A version such as "1.0.0" in an outcome
        // can therefore only have come from the package itself.
        release.version = "0.0.0";
        release.asset_name = "extension.zip";
        release.download_url = test_support::https_url("/respond?body=" + test_support::url_encode(zip));
        installer::run_update(installer::UpdateJob{.release = release,
                                                   .extension_dir = ext,
                                                   .backups_dir = backups,
                                                   .inventory = inventory,
                                                   .sender = std::move(sender),
                                                   .http = test_support::loopback_http(),
                                                   .temp_root = temp,
                                                   .cancel = {},
                                                   .packages_dir = packages,
                                                   .restore = std::move(restore)});
        std::vector<JobMessage> messages;
        for (JobMessage& message : receiver.drain()) messages.push_back(std::move(message));
        // Relies on the job having sent at least one message. After a failure the inventory keeps
        // its old value, which still describes the folder.
        if (const auto* updated = std::get_if<installer::Updated>(&messages.back()))
            inventory = updated->outcome.inventory;
        return messages;
    }
};

// Gives a reference into `messages`, so the vector has to outlive it. Throws if the last message
// is not `Updated`, hence the assertions on `back()` before most calls.
const installer::UpdateOutcome& outcome_of(const std::vector<JobMessage>& messages)
{
    return std::get<installer::Updated>(messages.back()).outcome;
}

// Counts direct children only, files and folders alike; a backup run counts as one however much it
// holds.
std::size_t count_entries(const fs::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

TEST(RunUpdate, RestoresThePreviousVersionKeptByTheLastUpdate)
{
    // The two versions share one file with different content, and each has one file the other
    // lacks. Going back must therefore rewrite `js/content.js`, bring `old.js` back and remove
    // `new.js`.
    const std::string v1 = versioned_zip(R"({"version": "1.0.0", "permissions": ["storage"]})",
                                         {{"js/content.js", "v1 content"}, {"old.js", "only in v1"}});
    const std::string v2 = versioned_zip(
        R"({"version": "2.0.0", "permissions": ["storage", "tabs"], "host_permissions": ["<all_urls>"]})",
        {{"js/content.js", "v2 content"}, {"new.js", "only in v2"}});
    UserFolders user;

    const auto first = user.run(v1);
    ASSERT_TRUE(std::holds_alternative<installer::Updated>(first.back())) << outline(first).back();
    // A first install has no permissions to compare with, and nothing to go back to.
    EXPECT_TRUE(outcome_of(first).new_permissions.empty());
    ASSERT_TRUE(outcome_of(first).kept_packages);
    EXPECT_EQ(outcome_of(first).kept_packages->current->version, "1.0.0");
    EXPECT_FALSE(outcome_of(first).kept_packages->previous);
    // A copy, because the next run replaces `user.inventory`.
    const config::ManagedInventory v1_inventory = user.inventory;

    const auto second = user.run(v2);
    ASSERT_TRUE(std::holds_alternative<installer::Updated>(second.back())) << outline(second).back();
    // "storage" is in both manifests and is left out. "tabs" comes from the permissions and
    // "<all_urls>" from the host permissions, in that order.
    EXPECT_EQ(outcome_of(second).new_permissions, (std::vector<std::string>{"tabs", "<all_urls>"}));
    const installer::KeptPackages kept = *outcome_of(second).kept_packages;
    ASSERT_TRUE(kept.current && kept.previous);
    EXPECT_EQ(kept.current->version, "2.0.0");
    EXPECT_EQ(kept.previous->version, "1.0.0");
    EXPECT_EQ(kept.previous->target_dir, user.ext);
    // The record on disk must read back as exactly what the outcome reported, since a later start
    // has only the record to go by.
    EXPECT_EQ(installer::load_kept_packages(user.packages), kept);
    EXPECT_EQ(count_entries(user.packages), 3u); // two packages and their record

    // The user edits a file of the new version, then goes back.
    test_support::write_file(user.ext / "js" / "content.js", "edited by the user");
    // The body served is not a zip, so a job that downloaded it could not succeed. The outline
    // below accordingly has no download stage and starts at "Validating".
    const auto restored = user.run("never downloaded", kept.previous);
    EXPECT_EQ(outline(restored),
              (std::vector<std::string>{"Validating", "Preparing", "UpdatingFolder", "Updated"}));
    ASSERT_TRUE(std::holds_alternative<installer::Updated>(restored.back()));
    const installer::UpdateOutcome& outcome = outcome_of(restored);
    EXPECT_EQ(outcome.installed_version, "1.0.0");
    // Names, sizes and hashes all match the first install, so the restored files are the same
    // bytes.
    EXPECT_EQ(outcome.inventory.files, v1_inventory.files);
    EXPECT_EQ(test_support::read_file(user.ext / "js" / "content.js"), "v1 content");
    EXPECT_EQ(test_support::read_file(user.ext / "old.js"), "only in v1");
    EXPECT_FALSE(fs::exists(user.ext / "new.js"));
    EXPECT_EQ(config::read_manifest(user.ext).value().version, "1.0.0");
    // The user's edit went to the backups first, through the same transaction.
    ASSERT_TRUE(outcome.backup_dir);
    EXPECT_EQ(test_support::read_file(*outcome.backup_dir / "js" / "content.js"), "edited by the user");
    // Going back asks for nothing new.
    EXPECT_TRUE(outcome.new_permissions.empty());
    // Both packages stay kept, the other way round.
    ASSERT_TRUE(outcome.kept_packages);
    EXPECT_EQ(outcome.kept_packages->current, kept.previous);
    EXPECT_EQ(outcome.kept_packages->previous, kept.current);
    // Still two packages and the record: going back swaps their roles and stores no further copy.
    EXPECT_EQ(count_entries(user.packages), 3u);
    EXPECT_TRUE(is_empty_folder(user.temp));
}

TEST(RunUpdate, AKeptPackageThatChangedOnDiskIsNotInstalled)
{
    UserFolders user;
    ASSERT_TRUE(std::holds_alternative<installer::Updated>(
        user.run(versioned_zip(R"({"version": "1.0.0"})", {{"a.js", "1"}})).back()));
    const auto second = user.run(versioned_zip(R"({"version": "2.0.0"})", {{"a.js", "2"}}));
    const installer::KeptPackage previous = *outcome_of(second).kept_packages->previous;
    // The replacement is a sound zip with a valid manifest, so opening it would succeed. Only a
    // comparison with what was recorded when the package was kept can refuse it.
    test_support::write_file(installer::kept_package_file(user.packages, previous),
                             versioned_zip(R"({"version": "6.6.6"})", {{"a.js", "evil"}}));

    const auto restored = user.run("never downloaded", previous);
    // One progress message and then the failure: the job stops before it prepares anything.
    ASSERT_EQ(outline(restored).size(), 2u);
    EXPECT_EQ(outline(restored).back(),
              "Failed: pacote guardado nao confere: " + core::display(installer::kept_package_file(user.packages, previous)));
    // The installed second version is untouched by the refused restore.
    EXPECT_EQ(test_support::read_file(user.ext / "a.js"), "2");
}

TEST(RunUpdate, AnUpdateLetsOldBackupRunsGo)
{
    UserFolders user;
    // Eleven runs from long ago, and a folder beside the backups that is not ours.
    for (int i = 0; i < 11; ++i)
        test_support::write_file(user.backups / ("backup-" + std::to_string(1'000'000 + i) + "-7") / "x.js", "old");
    test_support::write_file(user.dir / "data" / "journal" / "j.json", "{}");

    ASSERT_TRUE(std::holds_alternative<installer::Updated>(
        user.run(versioned_zip(R"({"version": "1.0.0"})", {{"a.js", "1"}})).back()));
    // Of the runs numbered 1000000 to 1000010 the lowest is gone and the highest kept, so the
    // oldest go first, down to ten.
    EXPECT_EQ(count_entries(user.backups), 10u);
    EXPECT_FALSE(fs::exists(user.backups / "backup-1000000-7"));
    EXPECT_TRUE(fs::exists(user.backups / "backup-1000010-7"));
    EXPECT_TRUE(fs::exists(user.dir / "data" / "journal" / "j.json"));
}

} // namespace

namespace {

// Waits until `done()` holds, up to a generous deadline; false if it never did.
template <typename Condition>
bool wait_for(Condition done, std::chrono::seconds deadline = std::chrono::seconds(30))
{
    // A steady clock, so that a change of the system time cannot shorten or stretch the wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        // The deadline is looked at only after `done()` has said no. The condition is thus tried
        // at least once, and one that already holds returns without sleeping.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(RunUpdate, ACancelledDownloadEndsAtOnceWhileTheServerStalls)
{
    Finished run;
    fs::create_directories(run.temp);
    auto [sender, receiver] = core::make_channel<JobMessage>();
    github::ReleaseInfo release;
    release.version = "2.1.0";
    release.asset_name = "extension.zip";
    // Three mebibytes, then a pause of a minute: only a cancellation ends the job sooner.
    // A report goes out a mebibyte after the last one, which may have come up to a read
    // (64 KiB) past a mebibyte mark, so the second report needs more than two mebibytes.
    release.download_url = test_support::https_url("/respond?size=4000000&stall_after=3145728&stall_ms=60000");
    github::HttpSettings http = test_support::loopback_http();
    // As long as the server's pause, so that a read timeout does not end the job before the
    // cancellation does.
    http.limits.each_read = std::chrono::seconds(60);
    installer::UpdateJob job{release, run.ext, run.backups, {}, std::move(sender), http, run.temp, {}};
    // Taken before the job is moved into the thread. The copy shares its state with the token
    // inside the job, so cancelling here reaches the worker.
    const core::CancelToken cancel = job.cancel;
    // `mutable` lets the lambda move the captured job out; otherwise the capture would be const.
    std::thread worker([job = std::move(job)]() mutable { installer::run_update(std::move(job)); });

    std::vector<JobMessage> messages;
    // Adds to what earlier calls collected. It runs on the test's thread only, so `messages` needs
    // no lock; the channel is the one thing shared with the worker.
    const auto take = [&] {
        for (JobMessage& message : receiver.drain()) messages.push_back(std::move(message));
    };
    // The download is under way (two mebibytes reported) and stalls.
    ASSERT_TRUE(wait_for([&] {
        // Three messages are the "Downloading" one and two progress reports.
        take();
        return messages.size() >= 3;
    }));
    // Two or three reports, as the reads fall.
    std::vector<std::string> expected{"Downloading extension.zip"};
    // Fills up to the number received: with four messages the list becomes "Downloading
    // extension.zip" and three times "Percent".
    expected.resize(messages.size(), "Percent");
    EXPECT_EQ(outline(messages), expected);
    // Its temporary folder carries the marker that lets a later start clear it away.
    std::size_t marked = 0;
    for (const auto& entry : fs::directory_iterator(run.temp))
        marked += fs::exists(entry.path() / std::string(installer::k_job_marker));
    EXPECT_EQ(marked, 1u);

    const auto asked = std::chrono::steady_clock::now();
    cancel.cancel();
    // This wait gives up after 30 s, half the server's pause, so a job that sat out the stall
    // would fail here. The measured time is only printed.
    ASSERT_TRUE(wait_for([&] {
        take();
        return receiver.senders_gone();
    }));
    const auto took = std::chrono::steady_clock::now() - asked;
    worker.join();
    // A message may arrive between the last `take()` and the sender going away. Draining once more
    // after the join picks up the final failure in that case.
    take();
    std::printf("cancelled download ended %.0f ms after the request\n",
                std::chrono::duration<double, std::milli>(took).count());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(outline({messages.back()}), std::vector<std::string>{"Failed: atualizacao cancelada"});
    EXPECT_TRUE(is_empty_folder(run.temp));
    EXPECT_FALSE(fs::exists(run.ext));
}

TEST(LeftoverTempFolders, OnlyMarkedFoldersOfThisProgramGo)
{
    TempDir root;
    const std::string marker(installer::k_job_marker);
    // Four near misses and one match. A folder goes only if its name has the `.tmp` form and it
    // holds the marker: `.tmpXyz789` lacks the marker, `tmpQwe456x` lacks the leading dot, and
    // `.tmpFile00` is not a folder.
    test_support::write_file(root / ".tmpAbc123" / marker, "");
    test_support::write_file(root / ".tmpAbc123" / "package.zip", "partial download");
    test_support::write_file(root / ".tmpXyz789" / "someone-elses.txt", "not ours");
    test_support::write_file(root / "tmpQwe456x" / marker, "");
    test_support::write_file(root / ".tmpFile00", "a file");
#ifndef _WIN32
    // A link named like ours leads elsewhere: neither it nor what it leads to is touched.
    TempDir elsewhere;
    test_support::write_file(elsewhere / "job" / marker, "");
    fs::create_directory_symlink(elsewhere / "job", root / ".tmpLink00");
#endif
    // The return value counts the folders removed, here `.tmpAbc123` alone, although it still held
    // a partial download.
    EXPECT_EQ(installer::remove_leftover_temp_folders(root.path()), 1u);
    EXPECT_FALSE(fs::exists(root / ".tmpAbc123"));
    EXPECT_TRUE(fs::exists(root / ".tmpXyz789" / "someone-elses.txt"));
    EXPECT_TRUE(fs::exists(root / "tmpQwe456x" / marker));
    EXPECT_TRUE(fs::exists(root / ".tmpFile00"));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(root / ".tmpLink00"));
    // Following the link would have found a marked folder and emptied it.
    EXPECT_TRUE(fs::exists(elsewhere / "job" / marker));
#endif
}

#ifndef _WIN32
// Regression: a job folder was removed in directory order, marker and all, so a removal
// cut short left an unmarked folder, up to a whole unpacked package, that no start ever
// cleared. A mount point inside it stands for what cannot be removed.
TEST(LeftoverTempFolders, AJobFolderStaysMarkedUntilItIsEmpty)
{
    TempDir root;
    const std::string marker(installer::k_job_marker);
    // Both paths are kept outside the block because they are needed after `temp` has been
    // destroyed at its end, which is when the removal is attempted.
    fs::path folder;
    fs::path busy;
    {
        auto temp = installer::TempFolder::create(root.path(), marker);
        ASSERT_TRUE(temp) << core::failure_text(temp.error());
        folder = temp->path();
        EXPECT_TRUE(fs::is_regular_file(folder / marker));
        // Names from both ends of the alphabet and a nested folder, so that the marker would
        // hardly come last in any plain listing order.
        for (const char* name : {"a", "m", "z", "unzipped/ext/manifest.json"})
            test_support::write_file(folder / name, "x");
        busy = folder / "mounted";
        fs::create_directory(busy);
        // Mounting usually needs privileges, so a refusal skips the test. While something is
        // mounted on it, the folder cannot be removed, not even by root.
        if (::mount("tmpfs", busy.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
    }
    // The folder could not go whole; what went is all but the marker and the mount point.
    EXPECT_TRUE(fs::is_regular_file(folder / marker));
    EXPECT_FALSE(fs::exists(folder / "a"));
    EXPECT_FALSE(fs::exists(folder / "unzipped"));
    ::umount2(busy.c_str(), MNT_DETACH);
    // The next start finds it marked and clears it.
    EXPECT_EQ(installer::remove_leftover_temp_folders(root.path()), 1u);
    // With the mount gone the same folder can be removed whole, marker included.
    EXPECT_FALSE(fs::exists(folder));
}
#endif

} // namespace
