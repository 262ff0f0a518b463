#include "app/controller.hpp"

#include "i18n/failure_contexts.hpp"

#include "core/path_text.hpp"
#include "github/version.hpp"
#include "i18n/text_tables.hpp"
#include "installer/install_transaction.hpp"
#include "platform/environment.hpp"

#include <algorithm>
#include <cstdio>

namespace app {

namespace {

using i18n::TextKey;

const i18n::TextTable& texts(const AppState& state) { return i18n::texts_for(state.config.language); }

std::string error_message(const AppState& state, std::string_view failure)
{
    return i18n::format_message(texts(state).msg_error, i18n::localize_error(failure, state.config.language));
}

std::chrono::system_clock::time_point wall_now(const AppState& state)
{
    return state.services.wall_now ? state.services.wall_now() : std::chrono::system_clock::now();
}

// When the automatic check is next due, or nothing when it is due at once.
std::optional<std::chrono::steady_clock::time_point> next_automatic_check(const AppState& state)
{
    std::optional<std::chrono::steady_clock::time_point> due;
    if (state.last_check_started) due = *state.last_check_started + k_check_interval + state.check_offset;
    if (state.rate_limited_until && (!due || *state.rate_limited_until > *due)) due = state.rate_limited_until;
    return due;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator)
{
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

std::string progress_message(const AppState& state, const installer::UpdateStage& stage)
{
    const i18n::TextTable& t = texts(state);
    return std::visit(
        [&](const auto& s) -> std::string {
            using Stage = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<Stage, installer::Downloading>) {
                return i18n::format_message(t.msg_downloading_asset, s.asset_name);
            } else if constexpr (std::is_same_v<Stage, installer::DownloadPercent>) {
                char whole[32];
                std::snprintf(whole, sizeof whole, "%.0f", s.percent);
                return i18n::format_message(t.msg_downloading_percent, whole);
            } else if constexpr (std::is_same_v<Stage, installer::DownloadKilobytes>) {
                return i18n::format_message(t.msg_downloading_kb, std::to_string(s.kibibytes));
            } else if constexpr (std::is_same_v<Stage, installer::Validating>) {
                return std::string(t[TextKey::stage_validating]);
            } else if constexpr (std::is_same_v<Stage, installer::Preparing>) {
                return std::string(t[TextKey::stage_preparing]);
            } else {
                return std::string(t[TextKey::stage_updating_folder]);
            }
        },
        stage);
}

// `then_update`: the check was asked for by "Download", so the update follows if it can.
void handle_check_done(AppState& state, github::ReleaseInfo release, bool then_update)
{
    const i18n::TextTable& t = texts(state);
    state.last_failure.clear();
    const std::string version = release.version;
    const bool newer = github::needs_update(release.parsed_version, state.config);
    state.latest_release = std::move(release);
    state.rate_limited_until.reset();
    if (!newer) {
        state.status_message = i18n::format_message(t.msg_already_latest, version);
    } else {
        state.status_message = i18n::format_message(t.msg_version_available, version);
        if (state.hidden_to_tray && state.tray && state.last_notified_version != version) {
            const auto shown = state.tray->show_balloon(std::string(t[TextKey::update_available]),
                                                        i18n::format_message(t.msg_balloon, version));
            if (shown)
                state.last_notified_version = version;
            else
                state.status_message = error_message(state, shown.error().outermost());
        }
    }
    if (then_update && can_start_update(state)) start_update(state);
}

void handle_updated(AppState& state, installer::UpdateOutcome outcome, bool restored)
{
    const i18n::TextTable& t = texts(state);
    state.last_failure.clear();
    state.config.installed_version = outcome.installed_version;
    state.config.inventory = std::move(outcome.inventory);
    if (outcome.kept_packages) state.kept_packages = std::move(*outcome.kept_packages);
    // A restore checks the kept package's digest, not a signature: who signed it is not known.
    state.installed_signed_by = restored ? std::nullopt : outcome.signed_by;

    std::string message = i18n::format_message(restored ? t.msg_restored_to : t.msg_updated_to, outcome.installed_version);
    if (outcome.backup_dir) message += i18n::format_message(t.msg_backup_suffix, core::display(*outcome.backup_dir));
    if (!outcome.warnings.empty()) {
        std::string joined;
        for (const std::string& warning : outcome.warnings) {
            if (!joined.empty()) joined += "; ";
            joined += i18n::localize_error(warning, state.config.language);
        }
        message += i18n::format_message(t.msg_warnings_suffix, joined);
    }
    // The browser grants an unpacked extension's new permissions without asking, so this
    // is where the user hears of them.
    if (!outcome.new_permissions.empty())
        message += i18n::format_message(t.msg_new_permissions_suffix, joined(outcome.new_permissions, ", "));
    // A package whose manifest disagrees with its release's tag would be offered again and
    // again (or never): say so, so that the user can tell the publisher. A restore installs
    // an older package on purpose, not the release.
    if (state.latest_release && !restored) {
        const auto order = github::compare_with_installed(state.latest_release->parsed_version, outcome.installed_version);
        if (!order || *order != 0)
            message += i18n::format_message(t.msg_version_mismatch,
                                            {outcome.installed_version, state.latest_release->version});
    }
    state.latest_release.reset();
    state.status_message = message;
    // The update's journal goes once the configuration holds its inventory; until then the
    // next start records it.
    if (save_config_reporting(state) && outcome.journal) installer::finish_transaction(*outcome.journal);
    // Unless a failed save replaced it, the message names the backup run: the status bar
    // links to it while the message shows.
    if (outcome.backup_dir && state.status_message == message)
        state.backup_note = AppState::BackupNote{*outcome.backup_dir, std::move(message)};
}

void handle_failed(AppState& state, std::string_view failure,
                   std::optional<std::chrono::system_clock::time_point> rate_limit_reset = std::nullopt)
{
    // The failure shows as the Error kind until the next job starts.
    state.job = Idle{.after_failure = true};
    // The same failure again would look as if nothing had happened: number the attempts.
    std::string message = error_message(state, failure);
    if (message == state.last_failure) {
        ++state.failure_attempts;
    } else {
        state.last_failure = message;
        state.failure_attempts = 1;
    }
    if (state.failure_attempts > 1)
        message.insert(0, i18n::format_message(texts(state).msg_attempt_prefix, std::to_string(state.failure_attempts)));
    state.status_message = std::move(message);
    if (!rate_limit_reset) return;

    // The reset is a moment on GitHub's clock; waiting for it is measured on ours, from now.
    // A reset already past (clocks disagree) still waits for the usual interval.
    const auto steady_now = state.services.now();
    const auto calendar_now = wall_now(state);
    const auto wait = std::max(std::chrono::system_clock::duration::zero(), *rate_limit_reset - calendar_now);
    state.rate_limited_until = steady_now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    const auto due = next_automatic_check(state).value_or(steady_now);
    const auto due_in = std::chrono::duration_cast<std::chrono::system_clock::duration>(due - steady_now);
    state.status_message +=
        i18n::format_message(texts(state).msg_next_check_suffix, platform::local_time_text(calendar_now + due_in));
}

// Applies progress at once and the job's final message after the drain, as one frame's work.
void drain_job_messages(AppState& state)
{
    installer::JobReceiver* receiver = std::visit(
        [](auto& job) -> installer::JobReceiver* {
            if constexpr (std::is_same_v<std::decay_t<decltype(job)>, Idle>) return nullptr;
            else return &job.receiver;
        },
        state.job);
    if (!receiver) return;
    std::optional<installer::JobMessage> final_message;
    bool closed = false;
    for (;;) {
        auto received = receiver->try_receive();
        if (std::holds_alternative<core::Empty>(received)) break;
        if (std::holds_alternative<core::Closed>(received)) {
            closed = true;
            break;
        }
        auto& message = std::get<installer::JobMessage>(received);
        if (auto* progress = std::get_if<installer::Progress>(&message))
            state.status_message = progress_message(state, progress->stage);
        else
            final_message = std::move(message);
    }

    if (!final_message) {
        // A job that ended without its final message must not leave the window busy.
        if (closed) handle_failed(state, i18n::context(i18n::Context::task_ended_without_result));
        return;
    }
    // The job is over; of what it was, only a restore's wording and a chained update remain.
    const auto* check = std::get_if<Checking>(&state.job);
    const auto* update = std::get_if<Updating>(&state.job);
    const bool then_update = check && check->then_update;
    const bool restored = update && update->restoring;
    state.job = Idle{};
    std::visit(
        [&](auto& message) {
            using Message = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<Message, installer::CheckDone>)
                handle_check_done(state, std::move(message.release), then_update);
            else if constexpr (std::is_same_v<Message, installer::Updated>)
                handle_updated(state, std::move(message.outcome), restored);
            else if constexpr (std::is_same_v<Message, installer::Failed>)
                handle_failed(state, message.text, message.rate_limit_reset);
        },
        *final_message);
}

void job_not_started(AppState& state) { handle_failed(state, i18n::context(i18n::Context::background_task_not_started)); }

void run_check(AppState& state, bool then_update)
{
    auto [sender, receiver] = core::make_channel<installer::JobMessage>();
    state.job = Checking{.receiver = std::move(receiver), .then_update = then_update};
    state.last_check_started = state.services.now();
    // Up to a tenth of the interval more, so that machines started together (an office
    // behind one address shares GitHub's limit) do not keep asking together.
    const double spread = state.services.random ? std::clamp(state.services.random(), 0.0, 1.0) : 0.0;
    state.check_offset = std::chrono::milliseconds(static_cast<std::int64_t>(
        spread * static_cast<double>(std::chrono::milliseconds(k_check_interval).count()) * k_check_spread));
    state.status_message = std::string(texts(state)[TextKey::checking_release]);
    if (!state.services.jobs->start_check(std::move(sender))) job_not_started(state);
}

} // namespace

void start_check(AppState& state)
{
    if (is_busy(state)) return;
    state.startup_report.reset();
    run_check(state, false);
}

void start_check_then_update(AppState& state)
{
    state.startup_report.reset();
    if (auto* check = std::get_if<Checking>(&state.job)) {
        check->then_update = true;
        return;
    }
    // During an update nothing follows it: it already installs into the chosen folder.
    if (!is_busy(state)) run_check(state, true);
}

namespace {

// The update job over the chosen folder, its inventory and a fresh cancel token: the
// release's package, or a kept one to restore.
installer::UpdateJob update_job(AppState& state, github::ReleaseInfo release,
                                std::optional<installer::KeptPackage> restore)
{
    auto [sender, receiver] = core::make_channel<installer::JobMessage>();
    const bool restoring = restore.has_value();
    const Updating& update =
        state.job.emplace<Updating>(Updating{.receiver = std::move(receiver), .restoring = restoring, .cancel = {}});
    return installer::UpdateJob{.release = std::move(release),
                                .extension_dir = *state.config.extension_dir,
                                .backups_dir = state.paths->backups_dir,
                                .inventory = state.config.inventory,
                                .sender = std::move(sender),
                                .http = github::default_http_settings(),
                                .temp_root = {},
                                .cancel = update.cancel,
                                .packages_dir = state.paths->packages_dir,
                                .restore = std::move(restore)};
}

} // namespace

void start_update(AppState& state)
{
    state.startup_report.reset();
    const i18n::TextTable& t = texts(state);
    if (state.not_sole_copy) {
        state.status_message = i18n::format_message(t.msg_not_sole_copy, *state.not_sole_copy);
        return;
    }
    if (!state.paths) {
        state.status_message = std::string(t[TextKey::dirs_unavailable]);
        return;
    }
    if (!state.config.extension_dir) {
        state.status_message = std::string(t[TextKey::choose_folder_first]);
        return;
    }
    if (!state.latest_release) {
        state.status_message = std::string(t[TextKey::check_first]);
        return;
    }
    installer::UpdateJob job = update_job(state, *state.latest_release, std::nullopt);
    state.status_message = i18n::format_message(t.msg_updating_to, state.latest_release->version);
    if (!state.services.jobs->start_update(std::move(job))) job_not_started(state);
}

std::optional<installer::KeptPackage> restorable_package(const AppState& state)
{
    const auto& [current, previous] = state.kept_packages;
    if (!current || !previous || !state.config.extension_dir) return std::nullopt;
    // The folder must still hold what was kept as current: otherwise the kept package is
    // not the one before it.
    if (state.config.installed_version != current->version) return std::nullopt;
    // Both must have been installed into this folder: a package kept from another folder
    // never held what this one holds.
    for (const installer::KeptPackage* kept : {&*current, &*previous})
        if (!installer::inventory_applies_to(
                config::ManagedInventory{.target_dir = kept->target_dir, .version = {}, .files = {}},
                *state.config.extension_dir))
            return std::nullopt;
    // After a restore the package kept as previous is the newer one; the check offers it.
    const auto kept = github::parse_version(previous->version);
    const auto installed = github::parse_version(current->version);
    if (kept && installed && github::is_newer(*kept, *installed)) return std::nullopt;
    return previous;
}

bool can_start_restore(const AppState& state)
{
    return !is_busy(state) && state.paths && !state.not_sole_copy && restorable_package(state).has_value();
}

void start_restore(AppState& state)
{
    if (!can_start_restore(state)) return;
    state.startup_report.reset();
    installer::KeptPackage package = *restorable_package(state);
    state.status_message = i18n::format_message(texts(state).msg_restoring_to, package.version);
    installer::UpdateJob job = update_job(state, {}, std::move(package));
    if (!state.services.jobs->start_update(std::move(job))) job_not_started(state);
}

bool can_start_update(const AppState& state)
{
    return !is_busy(state) && !state.not_sole_copy && state.config.extension_dir && state.latest_release &&
           github::needs_update(state.latest_release->parsed_version, state.config);
}

StatusKind status_kind(const AppState& state)
{
    const auto* idle = std::get_if<Idle>(&state.job);
    if (!idle) return StatusKind::Syncing;
    // A failure shows as such until the next job starts, so the headline never claims
    // "up to date" beside an error.
    if (idle->after_failure) return StatusKind::Error;
    if (!state.latest_release) return StatusKind::Standby;
    if (github::needs_update(state.latest_release->parsed_version, state.config)) return StatusKind::UpdateAvailable;
    return StatusKind::UpToDate;
}

void set_start_at_login(AppState& state, bool on)
{
    const LoginStartSwitch& login_start = state.services.login_start;
    if (!login_start.write) return;
    // The user acts: what start-up reported gives way to what this says.
    state.startup_report.reset();
    if (auto written = login_start.write(on); !written)
        state.status_message = error_message(state, core::failure_text(written.error()));
    // The switch shows what the system does, whatever the write did.
    if (login_start.read) {
        if (auto now = login_start.read())
            state.start_at_login = *now;
        else
            state.status_message = error_message(state, core::failure_text(now.error()));
    }
}

std::optional<std::filesystem::path> shown_backup_run(const AppState& state)
{
    if (!state.services.open_folder || !state.backup_note || state.backup_note->message != state.status_message)
        return std::nullopt;
    return state.backup_note->run;
}

void open_backup_run(AppState& state)
{
    const auto run = shown_backup_run(state);
    if (!run) return;
    state.startup_report.reset();
    if (auto opened = state.services.open_folder(*run); !opened)
        state.status_message = error_message(state, core::failure_text(opened.error()));
}

bool save_config_reporting(AppState& state)
{
    // Another copy may be writing the same file.
    if (!state.paths || state.not_sole_copy) return false;
    auto saved = config::save_config(state.config, state.paths->config_file);
    if (!saved)
        state.status_message =
            i18n::format_message(texts(state).msg_save_failed,
                                 i18n::localize_error(saved.error().outermost(), state.config.language));
    return saved.has_value();
}

void frame_update(AppState& state, Viewport& viewport, const std::function<void(AppState&)>& draw)
{
    // 1. The tray icon, tried once.
    if (!state.tray && !state.tray_failure) {
        // The icon acts on the window between frames; the state and the viewport outlive it.
        tray::WindowHooks hooks{
            .request_repaint = [&viewport] { viewport.wake(); },
            .raise =
                [&viewport] {
                    viewport.set_visible(true);
                    viewport.unminimize();
                    viewport.focus();
                },
            .quit =
                [&state, &viewport] {
                    state.quit_pending = true;
                    viewport.wake();
                },
        };
        auto tray = state.services.create_tray
                        ? state.services.create_tray(std::move(hooks))
                        : core::Result<std::unique_ptr<Tray>>(core::fail("could not add tray icon"));
        if (tray) {
            state.tray = std::move(*tray);
        } else {
            state.tray_failure = tray.error().outermost();
            state.status_message = error_message(state, *state.tray_failure);
        }
    }
    // Started hidden (from login) where no icon could be added: the window is the only
    // way to the program, so it shows as usual.
    if (!state.tray && state.hidden_to_tray) {
        state.hidden_to_tray = false;
        viewport.set_visible(true);
    }

    // 2. At most one tray command.
    if (state.tray) {
        if (const auto command = state.tray->try_receive()) {
            if (*command == TrayCommand::Open) {
                state.hidden_to_tray = false;
                viewport.set_visible(true);
                viewport.unminimize();
                viewport.focus();
            } else {
                start_check(state);
            }
        }
        // A balloon the desktop refused after all: the version counts as not announced.
        if (state.tray->take_balloon_failure()) {
            state.last_notified_version.reset();
            state.status_message = error_message(state, "could not show notification balloon");
        }
    }

    // 3. The close button hides the window to the tray. Without a tray it ends the
    // program, as the tray's Quit does, but never in the middle of an update: that waits
    // for the job's end.
    if (viewport.close_requested()) {
        viewport.cancel_close();
        if (state.tray) {
            state.hidden_to_tray = true;
            viewport.set_visible(false);
        } else if (std::holds_alternative<Updating>(state.job)) {
            state.quit_pending = true;
        } else {
            viewport.quit();
        }
    }

    // 4. Messages of the running job.
    drain_job_messages(state);
    if (state.quit_pending) {
        if (const auto* update = std::get_if<Updating>(&state.job)) {
            // Until it changes the folder the job stops at once and its final message ends
            // the program; while it changes the folder it is waited for.
            update->cancel.cancel();
            state.status_message = std::string(texts(state)[TextKey::closing_after_update]);
        } else {
            viewport.quit();
        }
    }

    // 5. Keep the progress moving while a job runs.
    if (is_busy(state)) viewport.request_repaint_within(k_busy_repaint);

    // 6. The automatic check: in the first frame, then every 30 minutes and a little, and
    // never before a used-up rate limit resets.
    if (!is_busy(state))
        if (const auto due = next_automatic_check(state); !due || state.services.now() >= *due) run_check(state, false);
    // An automatic check is no act of the user's: what start-up reported stays in view.
    if (state.startup_report) state.status_message = *state.startup_report;

    // 7. The tray menu follows the language.
    if (state.tray) {
        const i18n::TextTable& t = texts(state);
        state.tray->set_labels({std::string(t[TextKey::tray_open]), std::string(t[TextKey::tray_check]),
                                std::string(t[TextKey::tray_quit])});
    }

    // 8. The views.
    if (draw) draw(state);

    // 9.
    viewport.request_repaint_within(k_idle_repaint);
}

} // namespace app
