#include "app/app_state.hpp"

#include "config/manifest.hpp"
#include "core/path_text.hpp"
#include "i18n/text_tables.hpp"
#include "installer/backup_retention.hpp"
#include "installer/install_transaction.hpp"
#include "platform/files.hpp"

namespace app {

namespace {

// What a killed run left behind in the per-user folders, and the folders made the user's
// alone. Only the one running copy does this.
void tidy_data_folders(const config::AppPaths& paths)
{
    // Where this fails the saves that follow say why.
    (void)platform::create_private_folder(paths.config_file.parent_path());
    (void)platform::create_private_folder(paths.backups_dir.parent_path());
    (void)platform::remove_stale_replacements(paths.config_file);
    // Earlier versions kept the font atlas between runs, a few MiB that nothing reads now.
    const std::filesystem::path old_font_cache = paths.config_file.parent_path() / "font-atlas.cache";
    if (platform::entry_type(old_font_cache) == platform::EntryType::File) {
        (void)platform::remove_file(old_font_cache);
        (void)platform::remove_stale_replacements(old_font_cache);
    }
    if (!paths.packages_dir.empty())
        (void)platform::remove_stale_replacements(paths.packages_dir / installer::k_kept_record_name);
}

} // namespace

AppState create_app_state(Services services, const std::function<core::Result<config::AppPaths>()>& locate,
                          std::optional<config::LoadedConfig> read_ahead, std::optional<std::string> not_sole_copy)
{
    AppState state;
    state.services = std::move(services);
    state.not_sole_copy = std::move(not_sole_copy);
    // Another copy may be changing the folder and these files right now: this one reads,
    // checks and shows, and changes nothing.
    const bool sole = !state.not_sole_copy;
    if (state.services.login_start.read) state.start_at_login = state.services.login_start.read().value_or(false);

    auto paths = locate();
    if (!paths) {
        state.status_message = i18n::format_message(
            i18n::k_configuration_error_template, i18n::localize_error(paths.error().outermost(), i18n::Language::En));
        return state;
    }
    state.paths = std::move(*paths);
    if (sole) tidy_data_folders(*state.paths);

    auto loaded = read_ahead ? std::move(*read_ahead) : config::read_config_file(state.paths->config_file);
    // An unreadable file is moved aside before the defaults are written over it; if it
    // cannot be moved, nothing is written at all, so the user's inventory survives.
    bool may_save = sole;
    std::optional<std::filesystem::path> set_aside;
    if (sole && loaded.state == config::ConfigFileState::Unreadable) {
        auto moved = config::keep_unreadable_config_aside(state.paths->config_file);
        may_save = moved.has_value();
        if (moved) set_aside = std::move(*moved);
    }
    state.config = std::move(loaded.config);
    const i18n::TextTable& texts = i18n::texts_for(state.config.language);

    // An update that an earlier run did not end is ended before anything reads the folder.
    std::optional<std::string> recovery_message;
    std::optional<std::filesystem::path> finished_journal;
    if (!sole) {
        recovery_message = i18n::format_message(texts.msg_not_sole_copy, *state.not_sole_copy);
    } else if (auto recovered = installer::recover_transaction(state.paths->backups_dir)) {
        using Kind = installer::RecoveredTransaction::Kind;
        if (recovered->kind == Kind::Finished) {
            // Its files are all in place; only the configuration did not get its inventory.
            if (!state.config.extension_dir) state.config.extension_dir = recovered->inventory.target_dir;
            state.config.installed_version = recovered->version;
            state.config.inventory = std::move(recovered->inventory);
            finished_journal = std::move(recovered->journal);
        } else if (recovered->kind == Kind::RolledBack) {
            recovery_message = std::string(texts.interrupted_update_undone);
        } else if (recovered->kind == Kind::FolderGone) {
            const auto& folder = recovered->inventory.target_dir;
            recovery_message = i18n::format_message(texts.msg_interrupted_folder_gone,
                                                    folder ? core::display(*folder) : std::string());
        }
    } else {
        recovery_message = i18n::format_message(
            texts.msg_error, i18n::localize_error(core::failure_text(recovered.error()), state.config.language));
    }

    if (state.config.extension_dir)
        if (auto manifest = config::read_manifest(*state.config.extension_dir))
            state.config.installed_version = std::move(manifest->version);

    // The user hears that the settings were reset, and where the old file is, as of an
    // undone update: both stay in view until the user acts.
    if (set_aside) {
        std::string reset = i18n::format_message(texts.msg_settings_reset, core::display(*set_aside));
        recovery_message = recovery_message ? reset + " " + *recovery_message : std::move(reset);
    }
    state.status_message = recovery_message.value_or(std::string(texts[i18n::TextKey::ready]));
    state.startup_report = std::move(recovery_message);
    if (may_save) {
        // The journal goes only once the configuration holds its inventory.
        const bool saved = config::save_config(state.config, state.paths->config_file).has_value();
        if (saved && finished_journal) installer::finish_transaction(*finished_journal);
    }

    if (sole) {
        const auto wall_now = state.services.wall_now ? state.services.wall_now() : std::chrono::system_clock::now();
        (void)installer::prune_backups(state.paths->backups_dir, wall_now);
    }
    if (!state.paths->packages_dir.empty()) state.kept_packages = installer::load_kept_packages(state.paths->packages_dir);
    return state;
}

} // namespace app
