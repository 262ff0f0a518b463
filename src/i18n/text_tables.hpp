#pragma once

#include "i18n/failure_contexts.hpp"
#include "i18n/language.hpp"
#include "i18n/table_text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace i18n {

// Keys of the interface texts. The values are the texts' fixed numbers; 21 and 23 are
// not used.
enum class TextKey : std::uint8_t {
    app_title = 0,
    ready = 1,
    checking_release = 2,
    dirs_unavailable = 3,
    choose_folder_first = 4,
    check_first = 5,
    folder_saved = 6,
    update_available = 7,
    confirm_title = 8,
    confirm_question = 9,
    confirm_download = 10,
    confirm_not_now = 11,
    no_folder_selected = 12,
    extension_folder = 13,
    choose_folder = 14,
    versions = 15,
    installed = 16,
    available = 17,
    check_for_updates = 18,
    update = 19,
    release_notes = 20,
    settings = 22,
    language_title = 24,
    language_updated = 25,
    menu = 26,
    subtitle = 27,
    headline_syncing = 28,
    headline_up_to_date = 29,
    headline_update_available = 30,
    headline_error = 31,
    headline_ready = 32,
    badge_syncing = 33,
    badge_updated = 34,
    badge_update_available = 35,
    badge_error = 36,
    badge_standby = 37,
    tray_open = 38,
    tray_check = 39,
    tray_quit = 40,
    stage_validating = 41,
    stage_preparing = 42,
    stage_updating_folder = 43,
    // Shown while the program waits for a running update to finish before it ends.
    closing_after_update = 44,
    // Shown when the system has no folder chooser to open.
    no_folder_chooser = 45,
};

inline constexpr std::size_t k_text_slots = 46;

// One language's interface texts and its message templates. Each template holds one "{}"
// for `format_message`, unless its comment names more. Every member is a `Text`, so a
// language's table that leaves one out does not compile.
struct TextTable {
    std::array<Text, k_text_slots> texts;

    Text msg_updated_to;
    Text msg_backup_suffix;
    Text msg_warnings_suffix;
    Text msg_updating_to;
    Text msg_downloading_asset;
    Text msg_downloading_percent;
    Text msg_downloading_kb;
    Text msg_already_latest;
    Text msg_version_available;
    Text msg_balloon;
    Text msg_error;
    Text msg_save_failed;
    // Appended to the finished update's message when the package's manifest and the
    // release disagree on the version: the manifest's, then the release's.
    Text msg_version_mismatch;
    // Put before a failure that repeats the one shown before, with the attempt's number, so
    // that a long message cut to the status line's width never loses it.
    Text msg_attempt_prefix;
    // The download confirmation for a folder that holds other files and no manifest.json:
    // the number of entries, then the name of the subfolder offered instead.
    Text msg_folder_not_empty;
    // The confirmation's button that installs into that subfolder.
    Text confirm_use_subfolder;
    // The status bar's lasting note when the notification-area icon could not be added,
    // and the advice in its tooltip (the second only where the icon is a StatusNotifierItem).
    Text tray_missing_note;
    Text tray_missing_advice;
    Text tray_missing_advice_linux;
    // The side bar's switch for starting the program at login.
    Text start_at_login;

    // Shown at start-up when an update that an earlier run left half done was undone.
    Text interrupted_update_undone;
    // Shown at start-up when config.json could not be read and was set aside: where it went.
    Text msg_settings_reset;
    // Shown at start-up when it could not be checked that no other copy runs: why.
    Text msg_not_sole_copy;
    // Shown at start-up when an interrupted update's folder was deleted since: the folder.
    Text msg_interrupted_folder_gone;

    // Undoing an update, new permissions and the schedule after a rate limit.
    Text msg_new_permissions_suffix; // appended to the success message
    Text msg_restore_action;         // the button, with the kept version
    Text msg_restoring_to;
    Text msg_restored_to;
    Text msg_next_check_suffix; // appended to a rate-limit error, with a local time
    // The status bar's button beside a message that names a backup run: shows the run's folder.
    Text open_backup_folder;
    // The versions card on publisher signatures: the key id that signed the installed
    // version; a build without publisher keys; a release that such a build will refuse.
    Text msg_signed_by;
    Text release_unsigned;
    Text release_signature_missing;

    [[nodiscard]] std::string_view operator[](TextKey key) const
    {
        return texts[static_cast<std::size_t>(key)];
    }
};

// The text table of `language`. The tables are constant and live for the whole program.
[[nodiscard]] const TextTable& texts_for(Language language);

// `message_template` with its "{}" replaced by `value` (the value itself is not scanned).
[[nodiscard]] std::string format_message(std::string_view message_template, std::string_view value);

// `message_template` with its "{}"s replaced by `values` in order; a "{}" without a value
// stays as it is.
[[nodiscard]] std::string format_message(std::string_view message_template,
                                         std::initializer_list<std::string_view> values);

// Used at start-up when the user's folders cannot be found; English in every language.
inline constexpr std::string_view k_configuration_error_template = "Configuration error: {}";

// Failure contexts that are translated wherever they occur inside a failure text. The
// order is the order in which `localize_error` applies them.
enum class ErrorKind : std::uint8_t {
    SourceNotConfigured,
    HttpClient,
    GithubQuery,
    GithubStatus,
    GithubResponse,
    Download,
    DownloadStatus,
    DownloadRead,
    DownloadSave,
    NoZipAsset,
    SeveralZipAssets,
    AssetNotFound,
    InvalidSemver,
    UserDirectories,
};

inline constexpr std::size_t k_error_kind_count = 14;

// The Portuguese text that the program puts into failures for `kind`.
[[nodiscard]] std::string_view base_text(ErrorKind kind);

// The text of `kind` in `language` (the base text for Brazilian Portuguese).
[[nodiscard]] std::string_view error_text(ErrorKind kind, Language language);

// `failure` in `language`: every error kind's base text is replaced wherever it occurs,
// then every failure context (see failure_contexts.hpp) that begins one of the failure's
// messages is rewritten around its values. Paths, names and the system's own descriptions
// stay as they are, in their place.
[[nodiscard]] std::string localize_error(std::string_view failure, Language language);

namespace detail {

struct ErrorKindTexts {
    ErrorKind kind;
    Text base;
    std::array<Text, k_language_count> by_language;
};

extern const std::array<TextTable, k_language_count> k_text_tables;
extern const std::array<ErrorKindTexts, k_error_kind_count> k_error_kind_texts;

} // namespace detail

} // namespace i18n
