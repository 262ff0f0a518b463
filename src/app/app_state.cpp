#include "app/app_state.hpp"

#include "config/manifest.hpp"
#include "i18n/text_tables.hpp"
#include "installer/backup_retention.hpp"

namespace app {

AppState create_app_state(Services services, const std::function<core::Result<config::AppPaths>()>& locate)
{
    AppState state;
    state.services = std::move(services);

    auto paths = locate();
    if (!paths) {
        state.status_message = i18n::format_message(
            i18n::k_configuration_error_template, i18n::localize_error(paths.error().outermost(), i18n::Language::En));
        return state;
    }
    state.paths = std::move(*paths);

    auto loaded = config::read_config_file(state.paths->config_file);
    // An unreadable file is moved aside before the defaults are written over it; if it
    // cannot be moved, nothing is written at all, so the user's inventory survives.
    bool may_save = true;
    if (loaded.state == config::ConfigFileState::Unreadable)
        may_save = config::keep_unreadable_config_aside(state.paths->config_file).has_value();
    state.config = std::move(loaded.config);

    if (state.config.extension_dir)
        if (auto manifest = config::read_manifest(*state.config.extension_dir))
            state.config.installed_version = std::move(manifest->version);

    state.status_message = std::string(i18n::texts_for(state.config.language)[i18n::TextKey::ready]);
    if (may_save) (void)config::save_config(state.config, state.paths->config_file);

    const auto wall_now = state.services.wall_now ? state.services.wall_now() : std::chrono::system_clock::now();
    (void)installer::prune_backups(state.paths->backups_dir, wall_now);
    if (!state.paths->packages_dir.empty()) state.kept_packages = installer::load_kept_packages(state.paths->packages_dir);
    return state;
}

} // namespace app
