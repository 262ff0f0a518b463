#include "app/controller.hpp"

#include "core/path_text.hpp"
#include "installer/install_transaction.hpp"
#include "installer/package_store.hpp"
#include "platform/environment.hpp"
#include "support/temp_dir.hpp"

#include "support/app_fakes.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace {

namespace fs = std::filesystem;
using app::StatusKind;
using app::TrayCommand;
using installer::JobMessage;
using test_support::TempDir;
using namespace std::chrono_literals;

struct FakeViewport final : app::Viewport {
    bool close = false;
    bool quitted = false;
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> repaints;

    bool close_requested() const override { return close; }
    void cancel_close() override { calls.push_back("cancel_close"); }
    void set_visible(bool visible) override { calls.push_back(visible ? "show" : "hide"); }
    void unminimize() override { calls.push_back("unminimize"); }
    void focus() override { calls.push_back("focus"); }
    void quit() override { quitted = true; }
    void request_repaint_within(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
    void wake() override { calls.push_back("wake"); }
};

struct FakeJobs final : app::JobRunner {
    std::vector<installer::JobSender> checks;
    std::vector<installer::UpdateJob> updates;
    bool refuse = false;

    bool start_check(installer::JobSender sender) override
    {
        if (refuse) return false;
        checks.push_back(std::move(sender));
        return true;
    }
    bool start_update(installer::UpdateJob job) override
    {
        if (refuse) return false;
        updates.push_back(std::move(job));
        return true;
    }
};

struct FakeTray final : app::Tray {
    std::deque<TrayCommand> commands;
    std::array<std::string, 3> labels;
    std::vector<std::pair<std::string, std::string>> balloons;
    bool balloon_fails = false;
    // The desktop refused the last balloon after taking it.
    bool balloon_refused_later = false;

    std::optional<TrayCommand> try_receive() override
    {
        if (commands.empty()) return std::nullopt;
        const TrayCommand command = commands.front();
        commands.pop_front();
        return command;
    }
    void set_labels(const std::array<std::string, 3>& new_labels) override { labels = new_labels; }
    core::Result<> show_balloon(const std::string& title, const std::string& body) override
    {
        if (balloon_fails) return core::fail("could not show notification balloon");
        balloons.emplace_back(title, body);
        return {};
    }
    bool take_balloon_failure() override { return std::exchange(balloon_refused_later, false); }
    std::optional<platform::WaitRequest> wait_request() override { return std::nullopt; }
    void dispatch() override {}
};

github::ReleaseInfo release(const std::string& version) { return test_support::release_info(version); }

// A controller with fake jobs, tray and clock, and real per-user paths in a temporary folder.
struct Harness {
    TempDir dir;
    std::shared_ptr<FakeJobs> jobs = std::make_shared<FakeJobs>();
    FakeTray* tray = nullptr;
    // What the controller gave the tray to act on the window with.
    tray::WindowHooks hooks;
    bool with_tray = true;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    FakeViewport viewport;
    app::AppState state;

    Harness()
    {
        state.services.jobs = jobs;
        state.services.now = [this] { return now; };
        state.services.create_tray = [this](tray::WindowHooks given) -> core::Result<std::unique_ptr<app::Tray>> {
            if (!with_tray) return core::fail("could not add tray icon");
            hooks = std::move(given);
            auto made = std::make_unique<FakeTray>();
            tray = made.get();
            return std::unique_ptr<app::Tray>(std::move(made));
        };
        state.paths = config::AppPaths{dir / "config" / "config.json", dir / "backups"};
        state.config.extension_dir = dir / "ext";
    }

    void frame() { app::frame_update(state, viewport, {}); }

    // Sends `message` as the running job's last word (its sending end then goes away).
    void finish_check(JobMessage message)
    {
        ASSERT_FALSE(jobs->checks.empty());
        jobs->checks.back().send(std::move(message));
        jobs->checks.pop_back();
    }
    void finish_update(JobMessage message)
    {
        ASSERT_FALSE(jobs->updates.empty());
        jobs->updates.back().sender.send(std::move(message));
        jobs->updates.pop_back();
    }
};

TEST(Controller, FirstFrameChecksAtOnceAndSetsUpTheTray)
{
    Harness h;
    h.frame();
    EXPECT_EQ(h.jobs->checks.size(), 1u);
    EXPECT_TRUE(app::is_busy(h.state));
    EXPECT_EQ(h.state.status_message, "Checking release...");
    EXPECT_EQ(app::status_kind(h.state), StatusKind::Syncing);
    ASSERT_NE(h.tray, nullptr);
    EXPECT_EQ(h.tray->labels, (std::array<std::string, 3>{"Open", "Check for updates", "Quit"}));
    EXPECT_EQ(h.viewport.repaints, (std::vector<std::chrono::milliseconds>{1000ms}));

    // The menu follows the interface language from the next frame on.
    h.state.config.language = i18n::Language::Tr;
    h.frame();
    EXPECT_EQ(h.tray->labels, (std::array<std::string, 3>{"Aç", "Güncellemeleri denetle", "Çık"}));

    // A second frame while the check runs starts nothing new and polls it more often.
    h.viewport.repaints.clear();
    h.frame();
    EXPECT_EQ(h.jobs->checks.size(), 1u);
    EXPECT_EQ(h.viewport.repaints, (std::vector<std::chrono::milliseconds>{100ms, 1000ms}));
}

TEST(Controller, CheckResultsDecideTheStatus)
{
    struct Case {
        std::optional<std::string> installed;
        std::string status;
        StatusKind kind;
        bool can_update;
    };
    const Case cases[] = {
        {"1.4.0", "Already on the latest version (1.4.0).", StatusKind::UpToDate, false},
        {"1.5.0", "Already on the latest version (1.4.0).", StatusKind::UpToDate, false},
        {"1.3.9", "Version 1.4.0 is available.", StatusKind::UpdateAvailable, true},
        {std::nullopt, "Version 1.4.0 is available.", StatusKind::UpdateAvailable, true},
        {"abc", "Version 1.4.0 is available.", StatusKind::UpdateAvailable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed.value_or("none"));
        Harness h;
        h.state.config.installed_version = c.installed;
        h.frame();
        h.finish_check(installer::CheckDone{release("1.4.0")});
        h.frame();
        EXPECT_FALSE(app::is_busy(h.state));
        EXPECT_TRUE(std::holds_alternative<app::Idle>(h.state.job));
        EXPECT_EQ(h.state.status_message, c.status);
        EXPECT_EQ(app::status_kind(h.state), c.kind);
        EXPECT_EQ(app::can_start_update(h.state), c.can_update);
        ASSERT_TRUE(h.state.latest_release);
        EXPECT_EQ(h.state.latest_release->version, "1.4.0");
    }
}

// Regression: the first frame's check replaced what start-up said of an interrupted
// update before anyone could read it.
TEST(Controller, WhatStartUpReportedStaysUntilTheUserActs)
{
    const std::string report = "An interrupted update was undone.";
    struct Case {
        const char* act;
        std::function<void(Harness&)> run;
        std::string shown;
    };
    const Case cases[] = {
        {"checks by hand", [](Harness& h) { app::start_check(h.state); }, "Checking release..."},
        {"updates", [](Harness& h) { app::start_update(h.state); }, "Updating to 1.4.0..."},
        // A failure of what the user did shows, rather than the report.
        {"turns login start on, which fails",
         [](Harness& h) {
             h.state.services.login_start.write = [](bool) -> core::Result<> { return core::fail("no autostart folder"); };
             h.state.services.login_start.read = []() -> core::Result<bool> { return false; };
             app::set_start_at_login(h.state, true);
         },
         "Error: no autostart folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        Harness h;
        h.state.config.installed_version = "1.3.0";
        h.state.status_message = report;
        h.state.startup_report = report;
        // The automatic check, its progress and its result leave the report in view.
        h.frame();
        ASSERT_EQ(h.jobs->checks.size(), 1u);
        EXPECT_EQ(h.state.status_message, report);
        h.finish_check(installer::CheckDone{release("1.4.0")});
        h.frame();
        EXPECT_EQ(h.state.status_message, report);
        EXPECT_EQ(app::status_kind(h.state), StatusKind::UpdateAvailable);
        h.now += 2h;
        h.frame();
        h.finish_check(installer::Failed{"offline"});
        h.frame();
        EXPECT_EQ(h.state.status_message, report);

        // The user's own act ends it, and from then on messages come as they do.
        c.run(h);
        h.frame();
        EXPECT_FALSE(h.state.startup_report);
        EXPECT_EQ(h.state.status_message, c.shown);
    }
}

TEST(Controller, ProgressMessagesOfOneFrameAreAllAppliedInOrder)
{
    Harness h;
    h.state.last_check_started = h.now;
    h.state.latest_release = release("1.4.0");
    app::start_update(h.state);
    ASSERT_EQ(h.jobs->updates.size(), 1u);
    EXPECT_EQ(h.state.status_message, "Updating to 1.4.0...");
    EXPECT_EQ(h.jobs->updates[0].extension_dir, h.dir / "ext");
    EXPECT_EQ(h.jobs->updates[0].backups_dir, h.dir / "backups");

    struct Step {
        installer::UpdateStage stage;
        std::string shown;
    };
    const Step steps[] = {
        {installer::Downloading{"extension.zip"}, "Downloading extension.zip..."},
        {installer::DownloadPercent{34.95}, "Downloading... 35%"},
        {installer::DownloadPercent{100.0}, "Downloading... 100%"},
        {installer::DownloadKilobytes{2929}, "Downloading... 2929 KB"},
        {installer::Validating{}, "Validating download..."},
        {installer::Preparing{}, "Preparing package..."},
        {installer::UpdatingFolder{}, "Updating folder..."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        h.jobs->updates[0].sender.send(installer::Progress{step.stage});
        h.frame();
        EXPECT_EQ(h.state.status_message, step.shown);
    }
    // Several at once: the last one shows.
    for (const Step& step : steps) h.jobs->updates[0].sender.send(installer::Progress{step.stage});
    h.frame();
    EXPECT_EQ(h.state.status_message, "Updating folder...");
    EXPECT_TRUE(app::is_busy(h.state));
}

TEST(Controller, BalloonOnlyWhileHiddenAndOncePerVersion)
{
    Harness h;
    h.frame(); // check 1 starts, tray made
    h.viewport.close = true;
    h.frame();
    h.viewport.close = false;
    EXPECT_TRUE(h.state.hidden_to_tray);
    EXPECT_EQ(h.viewport.calls, (std::vector<std::string>{"cancel_close", "hide"}));

    const auto periodic_check_finds = [&](const std::string& version) {
        if (h.jobs->checks.empty()) {
            h.now += app::k_check_interval;
            h.frame();
        }
        h.finish_check(installer::CheckDone{release(version)});
        h.frame();
    };
    periodic_check_finds("1.4.0");
    ASSERT_EQ(h.tray->balloons.size(), 1u);
    EXPECT_EQ(h.tray->balloons[0],
              (std::pair<std::string, std::string>{"Update available",
                                                   "Version 1.4.0 is available. Click to open the updater."}));
    periodic_check_finds("1.4.0");
    EXPECT_EQ(h.tray->balloons.size(), 1u);
    periodic_check_finds("1.5.0");
    EXPECT_EQ(h.tray->balloons.size(), 2u);

    // A balloon that fails says so and is tried again next time.
    h.tray->balloon_fails = true;
    periodic_check_finds("1.6.0");
    EXPECT_EQ(h.state.status_message, "Error: could not show notification balloon");
    EXPECT_EQ(h.state.last_notified_version, "1.5.0");

    // Back in view: no balloon whatever the result.
    h.tray->balloon_fails = false;
    h.tray->commands.push_back(TrayCommand::Open);
    h.viewport.calls.clear();
    h.now += app::k_check_interval;
    h.frame();
    EXPECT_EQ(h.viewport.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_FALSE(h.state.hidden_to_tray);
    h.finish_check(installer::CheckDone{release("1.7.0")});
    h.frame();
    EXPECT_EQ(h.tray->balloons.size(), 2u);
}

TEST(Controller, ConfirmedDownloadDuringACheckUpdatesInTheSameFrame)
{
    Harness h;
    h.frame(); // the first check runs
    // "Download" in the confirmation window: chain an update to a check.
    app::start_check_then_update(h.state);
    EXPECT_EQ(h.jobs->checks.size(), 1u); // no second check
    h.finish_check(installer::CheckDone{release("1.4.0")});
    h.frame();
    ASSERT_EQ(h.jobs->updates.size(), 1u);
    EXPECT_EQ(h.state.status_message, "Updating to 1.4.0...");
    const auto* update = std::get_if<app::Updating>(&h.state.job);
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->restoring);
}

// "Download" while an update runs chains nothing: no check starts, and the check after the
// update is not followed by a second update.
TEST(Controller, ADownloadConfirmedDuringAnUpdateChainsNothing)
{
    Harness h;
    h.state.last_check_started = h.now;
    h.state.latest_release = release("1.4.0");
    app::start_update(h.state);
    app::start_check_then_update(h.state);
    EXPECT_TRUE(h.jobs->checks.empty());
    installer::UpdateOutcome outcome;
    outcome.installed_version = "1.4.0";
    h.finish_update(installer::Updated{outcome});
    h.frame();

    h.now += app::k_check_interval;
    h.frame();
    h.finish_check(installer::CheckDone{release("1.5.0")});
    h.frame();
    EXPECT_EQ(h.state.status_message, "Version 1.5.0 is available.");
    EXPECT_TRUE(h.jobs->updates.empty());
    EXPECT_FALSE(app::is_busy(h.state));
}

TEST(Controller, ChecksAgainEveryThirtyMinutes)
{
    Harness h;
    h.frame();
    h.finish_check(installer::CheckDone{release("1.0.0")});
    h.now += app::k_check_interval - 1s;
    h.frame();
    EXPECT_TRUE(h.jobs->checks.empty());
    h.now += 1s;
    h.frame();
    EXPECT_EQ(h.jobs->checks.size(), 1u);
}

TEST(Controller, UpdateRefusalsNameWhatIsMissing)
{
    Harness h;
    app::start_update(h.state);
    EXPECT_EQ(h.state.status_message, "Check for updates before updating.");
    h.state.config.extension_dir.reset();
    app::start_update(h.state);
    EXPECT_EQ(h.state.status_message, "Choose a folder before updating.");
    h.state.config.extension_dir = h.dir / "ext";
    h.state.latest_release = release("1.4.0");
    h.state.paths.reset();
    EXPECT_TRUE(app::can_start_update(h.state));
    app::start_update(h.state);
    EXPECT_EQ(h.state.status_message, "App directories are unavailable.");
    EXPECT_TRUE(h.jobs->updates.empty());
    EXPECT_FALSE(app::is_busy(h.state));
}

TEST(Controller, FinishedUpdateIsStoredAndSaved)
{
    Harness h;
    h.state.config.language = i18n::Language::Tr;
    h.frame();
    h.finish_check(installer::CheckDone{release("2.0.0")});
    h.frame();
    app::start_update(h.state);
    installer::UpdateOutcome outcome;
    outcome.installed_version = "2.0.0";
    outcome.inventory = {h.dir / "ext", "2.0.0", {{"manifest.json", {"abc", 3}}}};
    outcome.backup_dir = h.dir / "backups" / "backup-1-2";
    outcome.warnings = {"w1", "w2"};
    h.finish_update(installer::Updated{outcome});
    h.frame();

    EXPECT_EQ(h.state.status_message, "2.0.0 sürümüne güncellendi. Gerekirse eklentiyi yeniden yükleyin. Yedek: " +
                                          core::display(h.dir / "backups" / "backup-1-2") + " Uyarılar: w1; w2");
    EXPECT_EQ(h.state.config.installed_version, "2.0.0");
    EXPECT_EQ(h.state.config.inventory, outcome.inventory);
    EXPECT_FALSE(h.state.latest_release);
    EXPECT_EQ(app::status_kind(h.state), StatusKind::Standby);
    EXPECT_EQ(config::load_config(h.dir / "config" / "config.json"), h.state.config);
}

// The status bar links to the backup run that its message names, and only while that
// message is on show: a later message, or a failed save that replaced it, takes it away.
TEST(Controller, TheBackupRunIsOfferedWhileItsMessageShows)
{
    struct Case {
        const char* name;
        bool save_fails;
        bool open_fails;
        bool later_message;
    };
    const Case cases[] = {
        {"opened", false, false, false},
        {"the file manager fails", false, true, false},
        {"another message followed", false, false, true},
        {"the save replaced the message", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.state.last_check_started = h.now;
        h.state.latest_release = release("2.0.0");
        std::vector<fs::path> opened;
        h.state.services.open_folder = [&](const fs::path& folder) -> core::Result<> {
            opened.push_back(folder);
            if (c.open_fails) return core::fail("nao e uma pasta: " + folder.string());
            return {};
        };
        if (c.save_fails) fs::create_directories(h.dir / "config" / "config.json");
        app::start_update(h.state);
        installer::UpdateOutcome outcome;
        outcome.installed_version = "2.0.0";
        outcome.inventory = {h.dir / "ext", "2.0.0", {{"manifest.json", {"abc", 3}}}};
        const fs::path run = h.dir / "backups" / "backup-1-2";
        outcome.backup_dir = run;
        h.finish_update(installer::Updated{outcome});
        h.frame();
        if (c.later_message) h.state.status_message = "Folder saved.";

        const bool offered = !c.save_fails && !c.later_message;
        EXPECT_EQ(app::shown_backup_run(h.state), offered ? std::optional<fs::path>(run) : std::nullopt);
        app::open_backup_run(h.state);
        EXPECT_EQ(opened, offered ? std::vector<fs::path>{run} : std::vector<fs::path>{});
        if (c.open_fails) {
            EXPECT_EQ(h.state.status_message, "Error: not a folder: " + run.string());
            EXPECT_FALSE(app::shown_backup_run(h.state));
        }
    }
}

TEST(Controller, AnUpdatesJournalGoesOnlyOnceTheConfigurationHoldsItsInventory)
{
    for (const bool save_fails : {false, true}) {
        SCOPED_TRACE(save_fails ? "the save fails" : "the save works");
        Harness h;
        h.state.last_check_started = h.now;
        h.state.latest_release = release("2.0.0");
        // A folder where config.json should go makes the save fail.
        if (save_fails) fs::create_directories(h.dir / "config" / "config.json");
        const fs::path journal = h.dir / "transaction" / "journal.json";
        test_support::write_file(journal, "{}");
        app::start_update(h.state);
        installer::UpdateOutcome outcome;
        outcome.installed_version = "2.0.0";
        outcome.inventory = {h.dir / "ext", "2.0.0", {{"manifest.json", {"abc", 3}}}};
        outcome.journal = journal;
        h.finish_update(installer::Updated{outcome});
        h.frame();
        EXPECT_EQ(fs::exists(journal), save_fails);
        EXPECT_EQ(h.state.config.inventory, outcome.inventory);
    }
}

TEST(Controller, FailuresAreShownLocalisedAndKeepTheRelease)
{
    Harness h;
    h.state.config.language = i18n::Language::Zh;
    h.frame();
    h.finish_check(installer::CheckDone{release("2.0.0")});
    h.frame();
    app::start_update(h.state);
    h.finish_update(installer::Failed{"falha ao baixar a extensao: connection reset"});
    h.frame();
    EXPECT_EQ(h.state.status_message, "错误：下载扩展失败: connection reset");
    EXPECT_TRUE(h.state.latest_release);
    EXPECT_EQ(app::status_kind(h.state), StatusKind::Error);
    EXPECT_TRUE(app::can_start_update(h.state));
    // The next job clears the error look.
    app::start_check(h.state);
    EXPECT_EQ(app::status_kind(h.state), StatusKind::Syncing);
}

TEST(Controller, AManifestThatDisagreesWithTheTagIsNamedAndABrowserVersionSettles)
{
    struct Case {
        std::string release; // canonical, as the check hands it on
        std::string manifest;
        bool warned;
        bool offered_again;
    };
    const Case cases[] = {
        {"2.1.0", "2.0.0", true, true},   // not bumped: the update would be offered forever
        {"2.0.0", "2.1.0", true, false},  // ahead of its tag
        {"2.1.0", "x", true, true},       // no version at all
        {"1.4.0", "1.4", false, false},   // a browser-style version of the same release
        {"1.4.0", "1.4.0.2", true, false},
        {"2.1.0", "2.1.0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release + " / " + c.manifest);
        Harness h;
        h.frame();
        h.finish_check(installer::CheckDone{release(c.release)});
        h.frame();
        app::start_update(h.state);
        installer::UpdateOutcome outcome;
        outcome.installed_version = c.manifest;
        outcome.warnings = {"nao removido porque nao e arquivo: old/js"};
        h.finish_update(installer::Updated{outcome});
        h.frame();
        const std::string done = "Updated to " + c.manifest +
                                 ". Reload the extension if needed. Warnings: not removed because it is not a file: old/js";
        EXPECT_EQ(h.state.status_message,
                  c.warned ? done + " Note: the package's manifest says version " + c.manifest + ", but the release is " +
                                 c.release + ". Please tell the extension's publisher."
                           : done);

        // The next check of the same release.
        app::start_check(h.state);
        h.finish_check(installer::CheckDone{release(c.release)});
        h.frame();
        EXPECT_EQ(app::can_start_update(h.state), c.offered_again);
        EXPECT_EQ(app::status_kind(h.state), c.offered_again ? StatusKind::UpdateAvailable : StatusKind::UpToDate);
    }
}

TEST(Controller, TheSameFailureAgainCountsItsAttempts)
{
    Harness h;
    h.state.config.language = i18n::Language::Fr;
    const std::string failure = "falha ao consultar o GitHub: Could not resolve host: api.github.com";
    const std::string shown = "Erreur : échec de la consultation de GitHub: Could not resolve host: api.github.com";
    h.frame();
    h.finish_check(installer::Failed{failure});
    h.frame();
    EXPECT_EQ(h.state.status_message, shown);
    for (const char* attempt : {"2", "3"}) {
        app::start_check(h.state);
        EXPECT_EQ(h.state.status_message, "Consultation de la version...");
        h.finish_check(installer::Failed{failure});
        h.frame();
        // First, so that cutting a long message to the status line never hides it.
        EXPECT_EQ(h.state.status_message, std::string("(tentative ") + attempt + ") " + shown);
    }
    // Another failure starts again from one; so does any failure after a success.
    app::start_check(h.state);
    h.finish_check(installer::Failed{"resposta do GitHub invalida: missing member \"tag_name\""});
    h.frame();
    EXPECT_EQ(h.state.status_message, "Erreur : réponse GitHub invalide: missing member \"tag_name\"");
    app::start_check(h.state);
    h.finish_check(installer::CheckDone{release("1.0.0")});
    h.frame();
    app::start_check(h.state);
    h.finish_check(installer::Failed{"resposta do GitHub invalida: missing member \"tag_name\""});
    h.frame();
    EXPECT_EQ(h.state.status_message, "Erreur : réponse GitHub invalide: missing member \"tag_name\"");
}

TEST(Controller, AMissingTrayStaysKnownAfterTheFirstCheck)
{
    Harness h;
    h.with_tray = false;
    h.frame();
    EXPECT_EQ(h.state.tray_failure, "could not add tray icon");
    // The first check replaces the status message in the same frame...
    EXPECT_EQ(h.state.status_message, "Checking release...");
    h.finish_check(installer::CheckDone{release("1.0.0")});
    h.frame();
    EXPECT_EQ(h.state.status_message, "Version 1.0.0 is available.");
    // ...but the reason stays for the status bar's note, and creation is not retried.
    EXPECT_EQ(h.state.tray_failure, "could not add tray icon");
    h.with_tray = true;
    h.frame();
    EXPECT_EQ(h.tray, nullptr);
    EXPECT_EQ(h.state.tray_failure, "could not add tray icon");
}

TEST(Controller, AJobThatNeverReportsDoesNotLeaveTheWindowBusy)
{
    Harness h;
    h.jobs->refuse = true;
    h.frame();
    EXPECT_FALSE(app::is_busy(h.state));
    EXPECT_EQ(h.state.status_message, "Error: could not start the background task");

    Harness silent;
    silent.frame();
    silent.jobs->checks.clear(); // the worker went away without a word
    silent.frame();
    EXPECT_FALSE(app::is_busy(silent.state));
    EXPECT_EQ(silent.state.status_message, "Error: the task ended without a result");
}

TEST(Controller, WithoutATrayTheCloseButtonEndsTheProgramButNotMidUpdate)
{
    Harness h;
    h.with_tray = false;
    h.frame();
    EXPECT_EQ(h.state.status_message, "Checking release...");
    EXPECT_TRUE(h.state.tray_failure);
    h.viewport.close = true;
    h.frame();
    EXPECT_TRUE(h.viewport.quitted); // a check may simply be dropped

    Harness u;
    u.with_tray = false;
    u.state.last_check_started = u.now;
    u.frame();
    EXPECT_EQ(u.state.status_message, "Error: could not add tray icon");
    u.state.latest_release = release("2.0.0");
    app::start_update(u.state);
    u.viewport.close = true;
    u.frame();
    u.viewport.close = false;
    EXPECT_FALSE(u.viewport.quitted);
    EXPECT_EQ(u.state.status_message, "Closing when the update finishes...");
    u.jobs->updates.back().sender.send(installer::Progress{installer::Validating{}});
    u.frame();
    EXPECT_FALSE(u.viewport.quitted);
    EXPECT_EQ(u.state.status_message, "Closing when the update finishes...");
    u.finish_update(installer::Failed{"x"});
    u.frame();
    EXPECT_TRUE(u.viewport.quitted);
}

TEST(Controller, TrayCheckCommandStartsACheck)
{
    Harness h;
    h.state.last_check_started = h.now;
    h.frame();
    ASSERT_NE(h.tray, nullptr);
    h.tray->commands.push_back(TrayCommand::CheckForUpdates);
    h.tray->commands.push_back(TrayCommand::CheckForUpdates);
    h.frame();
    EXPECT_EQ(h.jobs->checks.size(), 1u);
    EXPECT_EQ(h.tray->commands.size(), 1u); // one command per frame
}

TEST(Controller, TrayHooksActOnTheWindowAndQuitWaitsForAnUpdate)
{
    Harness h;
    h.state.last_check_started = h.now;
    h.frame();
    ASSERT_TRUE(h.hooks.raise && h.hooks.request_repaint && h.hooks.quit);
    h.viewport.calls.clear();
    h.hooks.raise();
    h.hooks.request_repaint();
    EXPECT_EQ(h.viewport.calls, (std::vector<std::string>{"show", "unminimize", "focus", "wake"}));

    // Quit during an update: the job is told to stop (it stops at once unless it is
    // changing the folder), and the program ends once the update's last word is in.
    h.state.latest_release = release("2.0.0");
    app::start_update(h.state);
    const core::CancelToken cancel = h.jobs->updates.back().cancel;
    h.frame();
    EXPECT_FALSE(cancel.cancelled());
    h.hooks.quit();
    h.frame();
    EXPECT_TRUE(cancel.cancelled());
    EXPECT_FALSE(h.viewport.quitted);
    EXPECT_EQ(h.state.status_message, "Closing when the update finishes...");
    h.finish_update(installer::Failed{"x"});
    h.frame();
    EXPECT_TRUE(h.viewport.quitted);

    // Quit while idle ends it in the next frame.
    Harness idle;
    idle.state.last_check_started = idle.now;
    idle.frame();
    idle.hooks.quit();
    EXPECT_FALSE(idle.viewport.quitted);
    idle.frame();
    EXPECT_TRUE(idle.viewport.quitted);
}

TEST(Controller, ABalloonTheDesktopRefusesLaterIsShownAgain)
{
    Harness h;
    h.frame();
    h.viewport.close = true;
    h.frame();
    h.viewport.close = false;
    h.finish_check(installer::CheckDone{release("1.4.0")});
    h.frame();
    ASSERT_EQ(h.tray->balloons.size(), 1u);
    EXPECT_EQ(h.state.last_notified_version, "1.4.0");

    h.tray->balloon_refused_later = true;
    h.frame();
    EXPECT_EQ(h.state.last_notified_version, std::nullopt);
    EXPECT_EQ(h.state.status_message, "Error: could not show notification balloon");

    h.now += app::k_check_interval;
    h.frame();
    h.finish_check(installer::CheckDone{release("1.4.0")});
    h.frame();
    EXPECT_EQ(h.tray->balloons.size(), 2u);
    EXPECT_EQ(h.state.last_notified_version, "1.4.0");
}

TEST(Controller, SaveFailureIsReportedWithItsOutermostMessage)
{
    Harness h;
    test_support::write_file(h.dir / "config", "a file where the folder goes");
    app::save_config_reporting(h.state);
    EXPECT_EQ(h.state.status_message, "Could not save configuration: could not create " + core::display(h.dir / "config"));

    h.state.paths.reset();
    h.state.status_message = "unchanged";
    app::save_config_reporting(h.state);
    EXPECT_EQ(h.state.status_message, "unchanged");
}

// create_app_state

config::AppPaths paths_in(const TempDir& dir)
{
    return {dir / "cfg" / "config.json", dir / "data" / "backups"};
}

TEST(CreateAppState, FirstRunWritesTheDefaults)
{
    TempDir dir;
    // What a killed run left of a save goes; the file itself is then written anew.
    test_support::write_file(dir / "cfg" / "config.json.tmp-999999", "{\"cut");
    // So does the font atlas that earlier versions kept beside it.
    test_support::write_file(dir / "cfg" / "font-atlas.cache", "atlas");
    const app::AppState state = app::create_app_state({}, [&] { return core::Result<config::AppPaths>(paths_in(dir)); });
    EXPECT_EQ(state.status_message, "Ready.");
    EXPECT_EQ(state.config, config::AppConfig{});
    EXPECT_EQ(test_support::read_file(dir / "cfg" / "config.json"), config::encode_config({}).value());
    EXPECT_FALSE(fs::exists(dir / "cfg" / "config.json.tmp-999999"));
    EXPECT_FALSE(fs::exists(dir / "cfg" / "font-atlas.cache"));
#ifndef _WIN32
    // Regression: with a home folder others may read, so were the settings and backups.
    for (const fs::path& folder : {dir / "cfg", dir / "data"}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    }
#endif
}

// The shell reads config.json ahead for the fonts' language and hands it on: the state is
// made from what it read, an unreadable file included, not from a second read.
TEST(CreateAppState, AConfigurationReadAheadIsUsedAsRead)
{
    TempDir dir;
    const auto locate = [&] { return core::Result<config::AppPaths>(paths_in(dir)); };
    config::AppConfig on_disk;
    on_disk.language = i18n::Language::En;
    ASSERT_TRUE(config::save_config(on_disk, dir / "cfg" / "config.json"));

    config::LoadedConfig read;
    read.config.language = i18n::Language::Ja;
    read.state = config::ConfigFileState::Loaded;
    EXPECT_EQ(app::create_app_state({}, locate, read).config.language, i18n::Language::Ja);

    // Unreadable as read: the file is moved aside before the defaults are saved.
    read.state = config::ConfigFileState::Unreadable;
    read.config = {};
    const app::AppState state = app::create_app_state({}, locate, read);
    EXPECT_EQ(state.config, config::AppConfig{});
    bool kept_aside = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "cfg"))
        kept_aside = kept_aside || entry.path().filename() != "config.json";
    EXPECT_TRUE(kept_aside);
}

TEST(CreateAppState, TheFoldersManifestRefreshesTheInstalledVersion)
{
    TempDir dir;
    config::AppConfig stored;
    stored.language = i18n::Language::Ja;
    stored.extension_dir = dir / "ext";
    stored.installed_version = "2.0.0";
    ASSERT_TRUE(config::save_config(stored, dir / "cfg" / "config.json"));
    test_support::write_file(dir / "ext" / "manifest.json", R"({"version": "2.1.0"})");

    const app::AppState state = app::create_app_state({}, [&] { return core::Result<config::AppPaths>(paths_in(dir)); });
    EXPECT_EQ(state.status_message, "準備完了。");
    EXPECT_EQ(state.config.installed_version, "2.1.0");
    EXPECT_EQ(config::load_config(dir / "cfg" / "config.json").installed_version, "2.1.0");

    // A folder that is gone leaves the stored version alone.
    std::filesystem::remove_all(dir / "ext");
    EXPECT_EQ(app::create_app_state({}, [&] { return core::Result<config::AppPaths>(paths_in(dir)); })
                  .config.installed_version,
              "2.1.0");
}

TEST(CreateAppState, AnUnreadableFileIsKeptAside)
{
    TempDir dir;
    test_support::write_file(dir / "cfg" / "config.json", "{ not json");
    const app::AppState state = app::create_app_state({}, [&] { return core::Result<config::AppPaths>(paths_in(dir)); });
    EXPECT_EQ(state.config, config::AppConfig{});
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "cfg")) names.push_back(core::display(entry.path().filename()));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "config.json");
    EXPECT_EQ(names[1].rfind("config.json.unreadable-", 0), 0u);
    EXPECT_EQ(test_support::read_file(dir / "cfg" / names[1]), "{ not json");
    // Regression: only "Ready." was shown. The user hears of the reset and where the old
    // file went, and the first check does not take that away.
    const std::string said = "Your settings could not be read and were reset. The old file is kept as " +
                             core::display(dir / "cfg" / names[1]) + ".";
    EXPECT_EQ(state.status_message, said);
    EXPECT_EQ(state.startup_report, said);
}

// Regression: with a lock that could not be taken, two copies ran, and one undid the other's
// running update as if it had crashed. Unchecked, a copy changes nothing and says why.
TEST(CreateAppState, ACopyThatMayNotBeTheOnlyOneChangesNothing)
{
    TempDir dir;
    const config::AppPaths paths = paths_in(dir);
    test_support::write_file(dir / "cfg" / "config.json", "{ not json");
    // What another copy's running update holds: it must stay as it is.
    const fs::path transaction = installer::transaction_folder(paths.backups_dir);
    test_support::write_file(transaction / "snapshots" / "0", "the other copy's snapshot");
    const std::string reason = "Permission denied (os error 13) (/run/user/1000/veu.lock)";
    app::AppState state = app::create_app_state({}, [&] { return core::Result<config::AppPaths>(paths); },
                                                std::nullopt, reason);
    const std::string said = "Could not check that no other copy of the updater is running (" + reason +
                             "), so this one changes nothing: no updates, no restores, no saved settings.";
    EXPECT_EQ(state.status_message, said);
    EXPECT_EQ(test_support::read_file(dir / "cfg" / "config.json"), "{ not json");
    EXPECT_EQ(test_support::read_file(transaction / "snapshots" / "0"), "the other copy's snapshot");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "cfg")) ++entries;
    EXPECT_EQ(entries, 1u);

    // A release is found, but nothing is installed or saved.
    auto jobs = std::make_shared<FakeJobs>();
    state.services.jobs = jobs;
    state.config.extension_dir = dir / "ext";
    state.latest_release = release("2.0.0");
    EXPECT_FALSE(app::can_start_update(state));
    app::start_update(state);
    EXPECT_TRUE(jobs->updates.empty());
    EXPECT_EQ(state.status_message, said);
    EXPECT_FALSE(app::save_config_reporting(state));
    EXPECT_EQ(test_support::read_file(dir / "cfg" / "config.json"), "{ not json");
}

TEST(CreateAppState, WithoutUserFoldersNothingIsSavedAndUpdatesAreRefused)
{
    app::AppState state = app::create_app_state(
        {}, [] { return core::Result<config::AppPaths>(core::fail("nao foi possivel localizar diretorios do usuario")); });
    EXPECT_EQ(state.status_message, "Configuration error: could not locate user directories");
    EXPECT_FALSE(state.paths);
    state.config.extension_dir = "/somewhere";
    state.latest_release = release("1.0.0");
    app::start_update(state);
    EXPECT_EQ(state.status_message, "App directories are unavailable.");
}

// Started from login with the one argument: hidden behind the icon, as after the close
// button; where no icon can be added, the window shows as usual.
TEST(Controller, StartedHiddenStaysInTheTrayOrShowsWithoutOne)
{
    for (const bool with_tray : {true, false}) {
        SCOPED_TRACE(with_tray ? "with a tray" : "without a tray");
        Harness h;
        h.with_tray = with_tray;
        h.state.hidden_to_tray = true;
        h.frame();
        h.frame();
        if (with_tray) {
            EXPECT_TRUE(h.state.hidden_to_tray);
            EXPECT_EQ(h.viewport.calls, std::vector<std::string>{});
            // A newer version found while hidden is announced, as after a close.
            h.finish_check(installer::CheckDone{release("3.0.0")});
            h.frame();
            EXPECT_EQ(h.tray->balloons.size(), 1u);
        } else {
            EXPECT_FALSE(h.state.hidden_to_tray);
            EXPECT_EQ(h.viewport.calls, std::vector<std::string>{"show"});
            EXPECT_EQ(h.state.status_message, "Checking release...");
        }
    }
}

// The system's login start as the tests play it: what it holds, and failures to inject.
struct FakeLoginStart {
    bool on = false;
    std::optional<std::string> write_fails;
    std::optional<std::string> read_fails;
    std::vector<bool> writes;

    app::LoginStartSwitch as_switch()
    {
        return app::LoginStartSwitch{
            .read = [this]() -> core::Result<bool> {
                if (read_fails) return core::fail(*read_fails);
                return on;
            },
            .write = [this](bool wanted) -> core::Result<> {
                writes.push_back(wanted);
                if (write_fails) return core::fail(core::Error(*write_fails).with_context("nao foi possivel salvar /cfg/autostart/x.desktop"));
                on = wanted;
                return {};
            },
        };
    }
};

TEST(LoginSwitch, StartUpShowsWhatTheSystemDoes)
{
    TempDir dir;
    const auto locate = [&] { return core::Result<config::AppPaths>(paths_in(dir)); };
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        FakeLoginStart system;
        system.on = on;
        app::Services services;
        services.login_start = system.as_switch();
        EXPECT_EQ(app::create_app_state(std::move(services), locate).start_at_login, on);
        EXPECT_EQ(system.writes, std::vector<bool>{});
    }
    // Unreadable: shown off, quietly ("Ready." stays).
    FakeLoginStart unreadable;
    unreadable.on = true;
    unreadable.read_fails = "Permission denied";
    app::Services services;
    services.login_start = unreadable.as_switch();
    const app::AppState state = app::create_app_state(std::move(services), locate);
    EXPECT_FALSE(state.start_at_login);
    EXPECT_EQ(state.status_message, "Ready.");
}

TEST(LoginSwitch, WritesTheSystemAndShowsItsAnswer)
{
    Harness h;
    FakeLoginStart system;
    h.state.services.login_start = system.as_switch();
    h.state.status_message = "Ready.";

    app::set_start_at_login(h.state, true);
    EXPECT_TRUE(system.on);
    EXPECT_TRUE(h.state.start_at_login);
    app::set_start_at_login(h.state, false);
    EXPECT_FALSE(system.on);
    EXPECT_FALSE(h.state.start_at_login);
    EXPECT_EQ(system.writes, (std::vector<bool>{true, false}));
    EXPECT_EQ(h.state.status_message, "Ready.");

    // A refused write says why, in the interface language, and the switch stays as the
    // system has it.
    h.state.config.language = i18n::Language::Fr;
    system.write_fails = "No space left on device (os error 28)";
    app::set_start_at_login(h.state, true);
    EXPECT_FALSE(h.state.start_at_login);
    EXPECT_EQ(h.state.status_message,
              "Erreur : impossible d'enregistrer /cfg/autostart/x.desktop: No space left on device (os error 28)");

    // Another program turned it on meanwhile: the answer to the next change is read back.
    system.write_fails.reset();
    system.on = true;
    h.state.status_message.clear();
    app::set_start_at_login(h.state, true);
    EXPECT_TRUE(h.state.start_at_login);
    EXPECT_EQ(h.state.status_message, "");

    // A write whose result cannot be read back says so.
    system.read_fails = "Input/output error";
    app::set_start_at_login(h.state, false);
    EXPECT_FALSE(system.on);
    EXPECT_EQ(h.state.status_message, "Erreur : Input/output error");
}

TEST(CreateAppState, LetsOldBackupRunsGoAndReadsTheKeptPackages)
{
    TempDir dir;
    config::AppPaths paths = paths_in(dir);
    paths.packages_dir = dir / "data" / "packages";
    const std::chrono::system_clock::time_point today{std::chrono::days(20'000)};
    const auto stamp = [&](std::chrono::days age) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>((today - age).time_since_epoch()).count());
    };
    for (int age = 31; age < 43; ++age)
        test_support::write_file(paths.backups_dir / ("backup-" + stamp(std::chrono::days(age)) + "-1") / "a.js", "x");
    test_support::write_file(paths.packages_dir / "package.zip", "zip");
    ASSERT_TRUE(installer::keep_installed_package(paths.packages_dir, paths.packages_dir / "package.zip",
                                                  {"1.0.0", std::string(64, 'a'), dir / "ext"}));

    app::Services services;
    services.wall_now = [&] { return today; };
    const app::AppState state = app::create_app_state(services, [&] { return core::Result<config::AppPaths>(paths); });
    std::size_t runs = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(paths.backups_dir)) ++runs;
    EXPECT_EQ(runs, 10u);
    EXPECT_FALSE(std::filesystem::exists(paths.backups_dir / ("backup-" + stamp(std::chrono::days(42)) + "-1")));
    ASSERT_TRUE(state.kept_packages.current);
    EXPECT_EQ(state.kept_packages.current->version, "1.0.0");
}

// Restoring the version before the last update

struct RestoreHarness : Harness {
    installer::KeptPackage v1{"1.0.0", std::string(64, '1'), dir / "ext"};
    installer::KeptPackage v2{"2.0.0", std::string(64, '2'), dir / "ext"};

    RestoreHarness()
    {
        state.paths->packages_dir = dir / "packages";
        state.last_check_started = now;
        state.config.installed_version = "2.0.0";
        state.kept_packages = {v2, v1};
    }
};

TEST(Controller, RestoreIsOfferedOnlyForTheVersionBeforeWhatTheFolderHolds)
{
    struct Case {
        const char* what;
        std::function<void(RestoreHarness&)> change;
        bool offered;
    };
    const Case cases[] = {
        {"after an update", [](RestoreHarness&) {}, true},
        {"nothing kept before", [](RestoreHarness& h) { h.state.kept_packages.previous.reset(); }, false},
        {"the folder holds another version", [](RestoreHarness& h) { h.state.config.installed_version = "2.0.1"; },
         false},
        {"another folder was chosen", [](RestoreHarness& h) { h.state.config.extension_dir = h.dir / "other"; }, false},
        // Regression: 1.0.0 went into another folder, then 2.0.0 into this one.
        {"the one before came from another folder",
         [](RestoreHarness& h) { h.state.kept_packages.previous->target_dir = h.dir / "other"; }, false},
        {"no folder", [](RestoreHarness& h) { h.state.config.extension_dir.reset(); }, false},
        {"the kept one is the newer (after a restore)",
         [](RestoreHarness& h) {
             h.state.kept_packages = {h.v1, h.v2};
             h.state.config.installed_version = "1.0.0";
         },
         false},
        {"a job runs", [](RestoreHarness& h) { app::start_check(h.state); }, false},
        {"no per-user folders", [](RestoreHarness& h) { h.state.paths.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestoreHarness h;
        c.change(h);
        EXPECT_EQ(app::can_start_restore(h.state), c.offered);
        if (c.offered) {
            EXPECT_EQ(app::restorable_package(h.state), h.v1);
        }
        app::start_restore(h.state);
        EXPECT_EQ(h.jobs->updates.size(), c.offered ? 1u : 0u);
    }
}

TEST(Controller, ARestoreGoesThroughTheUpdateJobAndTheNextCheckOffersTheNewerVersion)
{
    RestoreHarness h;
    h.state.config.language = i18n::Language::Fr;
    // The release the check found is not what a restore installs: no note of a mismatch.
    h.state.latest_release = release("2.0.0");
    app::start_restore(h.state);
    ASSERT_EQ(h.jobs->updates.size(), 1u);
    EXPECT_EQ(h.state.status_message, "Restauration de 1.0.0...");
    EXPECT_EQ(h.jobs->updates[0].restore, h.v1);
    EXPECT_EQ(h.jobs->updates[0].packages_dir, h.dir / "packages");
    EXPECT_EQ(h.jobs->updates[0].extension_dir, h.dir / "ext");
    EXPECT_FALSE(app::can_start_restore(h.state));

    installer::UpdateOutcome outcome;
    outcome.installed_version = "1.0.0";
    outcome.inventory = {h.dir / "ext", "1.0.0", {{"manifest.json", {"abc", 3}}}};
    outcome.kept_packages = installer::KeptPackages{h.v1, h.v2};
    h.finish_update(installer::Updated{outcome});
    h.frame();
    EXPECT_EQ(h.state.status_message, "Version 1.0.0 restaurée. Rechargez l'extension si nécessaire.");
    EXPECT_EQ(h.state.config.installed_version, "1.0.0");
    EXPECT_EQ(config::load_config(h.dir / "config" / "config.json").installed_version, "1.0.0");
    EXPECT_EQ(h.state.kept_packages, outcome.kept_packages);
    EXPECT_FALSE(app::can_start_restore(h.state));

    // The periodic check still offers what was undone.
    h.state.config.language = i18n::Language::En;
    h.now += app::k_check_interval;
    h.frame();
    h.finish_check(installer::CheckDone{release("2.0.0")});
    h.frame();
    EXPECT_EQ(h.state.status_message, "Version 2.0.0 is available.");
    EXPECT_TRUE(app::can_start_update(h.state));
    // And a later update is reported as one again.
    app::start_update(h.state);
    outcome.installed_version = "2.0.0";
    h.finish_update(installer::Updated{outcome});
    h.frame();
    EXPECT_EQ(h.state.status_message, "Updated to 2.0.0. Reload the extension if needed.");
}

TEST(Controller, NewPermissionsAreListedAfterTheUpdateMessage)
{
    Harness h;
    h.state.last_check_started = h.now;
    h.state.latest_release = release("2.0.0");
    for (const auto& [language, expected] :
         {std::pair{i18n::Language::En, "Updated to 2.0.0. Reload the extension if needed. Warnings: w The new "
                                        "version asks for: tabs, <all_urls>"},
          std::pair{i18n::Language::Zh, "已更新到 2.0.0。如有需要，请重新加载扩展。 警告：w 新版本请求：tabs, <all_urls>"}}) {
        SCOPED_TRACE(i18n::code(language));
        h.state.config.language = language;
        h.state.latest_release = release("2.0.0");
        app::start_update(h.state);
        installer::UpdateOutcome outcome;
        outcome.installed_version = "2.0.0";
        outcome.warnings = {"w"};
        outcome.new_permissions = {"tabs", "<all_urls>"};
        h.finish_update(installer::Updated{outcome});
        h.frame();
        EXPECT_EQ(h.state.status_message, expected);
    }
}

// The schedule of automatic checks

struct ScheduleHarness : Harness {
    std::chrono::system_clock::time_point calendar{std::chrono::days(20'000) + std::chrono::hours(9)};
    double drawn = 0.0;

    ScheduleHarness()
    {
        state.services.wall_now = [this] { return calendar; };
        state.services.random = [this] { return drawn; };
    }
    void pass(std::chrono::steady_clock::duration time)
    {
        now += time;
        calendar += std::chrono::duration_cast<std::chrono::system_clock::duration>(time);
    }
    // Lets time pass in steps of `step` until a check starts; returns how long that took.
    std::chrono::steady_clock::duration until_next_check(std::chrono::seconds step = 1s)
    {
        const auto start = now;
        while (jobs->checks.empty() && now - start < 10h) {
            pass(step);
            frame();
        }
        return now - start;
    }
};

TEST(Controller, TheIntervalGrowsByUpToATenthDrawnForEachCheck)
{
    struct Case {
        double drawn;
        std::chrono::seconds interval;
    };
    const Case cases[] = {{0.0, 1800s}, {0.5, 1890s}, {0.999, 1980s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawn);
        ScheduleHarness h;
        h.drawn = c.drawn;
        h.frame(); // the first check starts at once, whatever is drawn
        ASSERT_EQ(h.jobs->checks.size(), 1u);
        h.finish_check(installer::CheckDone{release("1.0.0")});
        h.frame();
        EXPECT_EQ(h.until_next_check(), c.interval);
    }

    // Each check draws anew.
    ScheduleHarness h;
    h.drawn = 1.0 / 3.0;
    h.frame();
    h.finish_check(installer::CheckDone{release("1.0.0")});
    h.drawn = 0.0;
    EXPECT_EQ(h.until_next_check(), 1860s);
    h.finish_check(installer::CheckDone{release("1.0.0")});
    EXPECT_EQ(h.until_next_check(), 1800s);
}

TEST(Controller, AUsedUpRateLimitHoldsTheNextCheckUntilItResets)
{
    struct Case {
        const char* what;
        std::chrono::seconds reset_in;
        std::chrono::seconds next_check_in;
    };
    const Case cases[] = {
        {"reset after the interval", 2700s, 2700s},
        {"reset before the interval", 600s, 1800s},
        {"reset already past (clocks disagree)", -300s, 1800s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScheduleHarness h;
        h.frame();
        const auto reset = h.calendar + c.reset_in;
        h.finish_check(installer::Failed{"GitHub respondeu com erro: HTTP 403 Forbidden (https://api/x)", reset});
        h.frame();
        const auto next = h.calendar + c.next_check_in;
        EXPECT_EQ(h.state.status_message, "Error: GitHub returned an error: HTTP 403 Forbidden (https://api/x) Next "
                                          "automatic check: " +
                                              platform::local_time_text(next) + ".");
        EXPECT_EQ(app::status_kind(h.state), StatusKind::Error);
        EXPECT_EQ(h.until_next_check(), c.next_check_in);
    }

    // A check of the user's own is not held; its success lifts the hold.
    ScheduleHarness h;
    h.frame();
    h.finish_check(installer::Failed{"GitHub respondeu com erro", h.calendar + 5h});
    h.frame();
    h.pass(60s);
    app::start_check(h.state);
    ASSERT_EQ(h.jobs->checks.size(), 1u);
    h.finish_check(installer::CheckDone{release("1.0.0")});
    h.frame();
    EXPECT_EQ(h.until_next_check(), 1800s);

    // Other failures keep the usual interval and say nothing of it.
    ScheduleHarness other;
    other.frame();
    other.finish_check(installer::Failed{"falha ao consultar o GitHub: timeout"});
    other.frame();
    EXPECT_EQ(other.state.status_message, "Error: failed to query GitHub: timeout");
    EXPECT_EQ(other.until_next_check(), 1800s);
}

} // namespace
