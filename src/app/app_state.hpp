#pragma once

#include "app/services.hpp"
#include "app/ui_memory.hpp"
#include "config/app_config.hpp"
#include "core/cancel.hpp"
#include "github/release.hpp"
#include "installer/job_message.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace app {

// The program's version, shown in the side bar and the status bar.
inline constexpr std::string_view k_program_version = "v0.1.0";
// Title of the window and tooltip of the tray icon, in every language.
inline constexpr std::string_view k_app_name = "Veltrano Extension Updater";
// The subfolder offered for the extension when the chosen folder holds other files.
inline constexpr std::string_view k_extension_subfolder = "Veltrano Extension";
// The desktop's name for the program: its desktop entry, icon and AppStream id.
inline constexpr std::string_view k_app_id = "io.github.quorvel.VeltranoExtensionUpdater";
// The one command-line argument: start hidden in the notification area (login starts the
// program with it). Without a notification area the window shows as usual.
inline constexpr std::string_view k_start_hidden_argument = "--hidden";

enum class StatusKind { Standby, Syncing, UpToDate, UpdateAvailable, Error };

// The job the controller runs: none, the release check or the update, one at a time.
// What belongs to a job alone (its channel, the update's cancel token) lives in its state,
// so none of it outlasts the job and no flag can claim a job that is not there.
struct Idle {
    // The last job ended in a failure: shown as the Error kind until the next job starts.
    bool after_failure = false;
};
struct Checking {
    installer::JobReceiver receiver;
    // "Download" was confirmed: the update follows if this check finds one.
    bool then_update = false;
};
struct Updating {
    installer::JobReceiver receiver;
    // Reinstalls a kept package rather than the release's; only its messages differ.
    bool restoring = false;
    // Stops the job while it is still downloading, checking or extracting.
    core::CancelToken cancel;
};
using Job = std::variant<Idle, Checking, Updating>;

// The download the window offers after a folder was chosen, while its confirmation shows.
struct DownloadOffer {
    // How many entries the chosen folder holds when it is not empty and has no
    // manifest.json: the confirmation says so and offers a subfolder instead.
    std::optional<std::size_t> foreign_entries;
};

// Everything the window shows and the controller changes. Owned by the main thread.
struct AppState {
    std::optional<github::ReleaseInfo> latest_release;
    std::unique_ptr<Tray> tray;
    std::string status_message;
    std::optional<config::AppPaths> paths;
    config::AppConfig config;
    std::optional<std::string> last_notified_version;
    // When the last check started; none until the first, which is then due at once.
    std::optional<std::chrono::steady_clock::time_point> last_check_started;
    // Added to the interval after the last check started, drawn anew for each check.
    std::chrono::milliseconds check_offset{0};
    // GitHub's rate limit is used up: no automatic check before this moment.
    std::optional<std::chrono::steady_clock::time_point> rate_limited_until;
    // The packages kept for undoing an update (the current one and the one before).
    installer::KeptPackages kept_packages;
    // The minisign key id of the publisher key that signed the installed version, when this
    // run installed it from a signed release.
    std::optional<std::string> installed_signed_by;
    // The window is hidden behind the icon (its close button, or started from login).
    bool hidden_to_tray = false;

    Job job;
    // Asks whether to download into the folder just chosen.
    std::optional<DownloadOffer> download_offer;
    // The user asked to end the program (the tray's Quit, or closing without a tray); it
    // ends as soon as no update runs.
    bool quit_pending = false;

    // Set when it could not be checked that this is the one running copy (why, in the
    // system's words): this copy then changes nothing, neither the folder nor the files of
    // its own, since another copy may be changing them.
    std::optional<std::string> not_sole_copy;

    // What start-up did with an update an earlier run left unfinished: undone, or why it
    // could not be. The status line keeps it, over what automatic checks report, until the
    // user starts something or makes a choice.
    std::optional<std::string> startup_report;

    // Why the notification-area icon could not be added (its own English text); the status
    // bar keeps a note of it for as long as the program runs. The first frame tries once.
    std::optional<std::string> tray_failure;
    // The last job failure as shown, and how many jobs in a row have ended with it.
    std::string last_failure;
    unsigned failure_attempts = 0;

    // Whether the system starts the program at login, as read from the system at start-up
    // and after each change; false when it cannot be read.
    bool start_at_login = false;

    // The backup run that the status message names, and that message: the status bar
    // offers to open the run's folder for as long as that message is shown.
    struct BackupNote {
        std::filesystem::path run;
        std::string message;
    };
    std::optional<BackupNote> backup_note;

    // Small view state kept between runs (the release notes' open state, for instance).
    UiMemory ui_memory;
    // A section to bring into view the next time it is drawn (its memory key), for this
    // run only; the section clears it.
    std::optional<std::string> scroll_to;

    Services services;
};

// A check or an update runs.
[[nodiscard]] inline bool is_busy(const AppState& state) { return !std::holds_alternative<Idle>(state.job); }

// Builds the state before the first frame: locates the per-user folders, loads the
// configuration (keeping an unreadable file aside), ends an update transaction that an
// earlier run left behind (recording its inventory when its files are all in place, else
// undoing it and saying so in the status message), refreshes the installed version from
// the extension folder's manifest, reads whether the system starts the program at login,
// sets "Ready." and saves once, silently; then lets old backup runs go and reads which
// packages are kept. Never fails.
// `locate` is the folder lookup (tests pass their own); `read_ahead` is config.json of the
// folders it finds as the caller already read it (the shell needs its language before the
// state), so that the file is read once. Fonts and style are the shell's.
// `not_sole_copy` says why it could not be checked that no other copy runs, if so: then
// nothing is recovered, cleaned or saved, and the status says why.
[[nodiscard]] AppState create_app_state(Services services,
                                        const std::function<core::Result<config::AppPaths>()>& locate =
                                            config::locate_data_paths,
                                        std::optional<config::LoadedConfig> read_ahead = std::nullopt,
                                        std::optional<std::string> not_sole_copy = std::nullopt);

} // namespace app
