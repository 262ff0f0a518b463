#pragma once

#include "config/app_config.hpp"
#include "core/channel.hpp"
#include "github/release.hpp"
#include "installer/package_store.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the two background jobs (the release check and the update) tell the UI thread.
namespace installer {

// Progress of the update job, one value per stage.
struct Downloading {
    std::string asset_name;
};
struct DownloadPercent {
    double percent; // 0 to 100
};
struct DownloadKilobytes {
    std::uint64_t kibibytes; // received bytes / 1024, rounded down
};
struct Validating {};
struct Preparing {};
struct UpdatingFolder {};
using UpdateStage =
    std::variant<Downloading, DownloadPercent, DownloadKilobytes, Validating, Preparing, UpdatingFolder>;

// What a finished update installed.
struct UpdateOutcome {
    std::string installed_version;
    config::ManagedInventory inventory;
    std::optional<std::filesystem::path> backup_dir; // set when something was backed up
    std::vector<std::string> warnings;
    // The finished transaction's journal, to be removed (installer::finish_transaction)
    // once the configuration holds `inventory`.
    std::optional<std::filesystem::path> journal;
    // What the new manifest asks the browser for that the one it replaced did not.
    std::vector<std::string> new_permissions = {};
    // The kept packages after this install, when the job keeps packages.
    std::optional<KeptPackages> kept_packages = {};
    // The minisign key id of the publisher key that signed the package, when one did.
    std::optional<std::string> signed_by = {};
};

struct CheckDone {
    github::ReleaseInfo release;
};
struct Progress {
    UpdateStage stage;
};
struct Updated {
    UpdateOutcome outcome;
};
struct Failed {
    std::string text; // core::failure_text of the failure
    // Set when GitHub refused the check because its rate limit is used up: when it resets.
    std::optional<std::chrono::system_clock::time_point> rate_limit_reset = {};
};
using JobMessage = std::variant<CheckDone, Progress, Updated, Failed>;

using JobSender = core::Sender<JobMessage>;
using JobReceiver = core::Receiver<JobMessage>;

} // namespace installer
