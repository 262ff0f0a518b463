// One whole update as the program does it, in a process of its own, for update_bench to
// time against the hand pipeline: the release query, then the update job (download, digest,
// extraction, install transaction, keeping the package), then the configuration saved with
// the new inventory and the transaction's journal removed, as the controller does.
//
//   veu_bench_update_job --endpoint URL --ca FILE --data DIR --folder DIR --temp DIR
//                        [--report FILE] [--check-only] [--publisher-keys FILE]
//
// --publisher-keys takes the keys from FILE (minisign .pub files' lines, or key lines
// separated by ';') in place of the build's PUBLISHER_KEYS, as if the program were built
// with them; the update then requires the release's signature.
// DIR of --data holds "config.json" (the installed inventory), "backups" and "packages".
// --check-only stops after the release query. --report writes the seconds of each stage
// as "name seconds" lines: config (loading it), check, download, digest, extract, install
// (to the final message), save (the configuration), total. Exit status 0 on success; a failure is printed.
#include "config/app_config.hpp"
#include "core/channel.hpp"
#include "github/release.hpp"
#include "installer/install_transaction.hpp"
#include "installer/signature.hpp"
#include "installer/update_job.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string endpoint;
    std::filesystem::path ca;
    std::filesystem::path data;
    std::filesystem::path folder;
    std::filesystem::path temp;
    std::filesystem::path report;
    std::filesystem::path publisher_keys;
    bool check_only = false;
};

Options parse(int argc, char** argv)
{
    Options options;
    std::map<std::string, std::string> values;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--check-only") {
            options.check_only = true;
        } else if (i + 1 < argc && name.starts_with("--")) {
            values[name] = argv[++i];
        } else {
            std::fprintf(stderr, "unexpected argument: %s\n", argv[i]);
            std::exit(2);
        }
    }
    const auto take = [&](const char* name) {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    };
    options.endpoint = take("--endpoint");
    options.ca = take("--ca");
    options.data = take("--data");
    options.folder = take("--folder");
    options.temp = take("--temp");
    options.report = take("--report");
    options.publisher_keys = take("--publisher-keys");
    if (options.endpoint.empty() || options.ca.empty() ||
        (!options.check_only && (options.data.empty() || options.folder.empty() || options.temp.empty()))) {
        std::fprintf(stderr, "usage: veu_bench_update_job --endpoint URL --ca FILE --data DIR --folder DIR "
                             "--temp DIR [--report FILE] [--check-only] [--publisher-keys FILE]\n");
        std::exit(2);
    }
    return options;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stage a progress message starts; download progress belongs to the download.
const char* stage_name(const installer::UpdateStage& stage)
{
    return std::visit(
        [](const auto& s) -> const char* {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, installer::Validating>) return "digest";
            else if constexpr (std::is_same_v<S, installer::Preparing>) return "extract";
            else if constexpr (std::is_same_v<S, installer::UpdatingFolder>) return "install";
            else return "download";
        },
        stage);
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    std::vector<std::pair<std::string, double>> stages;
    const auto started = Clock::now();
    auto mark = started;
    const auto finish_stage = [&](const std::string& name) {
        const auto now = Clock::now();
        stages.emplace_back(name, std::chrono::duration<double>(now - mark).count());
        mark = now;
    };

    std::string publisher_keys(github::built_in_publisher_keys());
    if (!options.publisher_keys.empty()) {
        publisher_keys = read_file(options.publisher_keys);
        if (auto keys = installer::parse_publisher_keys(publisher_keys); !keys) {
            std::fprintf(stderr, "%s: %s\n", options.publisher_keys.string().c_str(),
                         core::failure_text(keys.error()).c_str());
            return 2;
        }
    }

    github::HttpSettings http = github::default_http_settings();
    http.ca_pem = read_file(options.ca);
    const std::filesystem::path config_file = options.data / "config.json";
    config::AppConfig config;
    if (!options.check_only) {
        // The program has it loaded before any check; here it is a stage of its own.
        config = config::load_config(config_file);
        finish_stage("config");
    }

    auto release = github::fetch_latest_release({options.endpoint, "extension.zip", http});
    if (!release) {
        std::fprintf(stderr, "check failed: %s\n", core::failure_text(release.error()).c_str());
        return 1;
    }
    finish_stage("check");

    if (!options.check_only) {
        auto [sender, receiver] = core::make_channel<installer::JobMessage>();
        installer::UpdateJob job{.release = std::move(*release),
                                 .extension_dir = options.folder,
                                 .backups_dir = options.data / "backups",
                                 .inventory = config.inventory,
                                 .sender = std::move(sender),
                                 .http = http,
                                 .temp_root = options.temp,
                                 .cancel = {},
                                 .packages_dir = options.data / "packages",
                                 .restore = std::nullopt,
                                 .publisher_keys = publisher_keys};
        std::thread worker([job = std::move(job)]() mutable { installer::run_update(std::move(job)); });

        // The stages as the controller would see them, polled often enough for
        // millisecond figures.
        std::string current = "download";
        std::optional<installer::UpdateOutcome> outcome;
        std::string failure;
        for (;;) {
            const bool gone = receiver.senders_gone(); // before the last drain
            for (auto& message : receiver.drain()) {
                if (auto* progress = std::get_if<installer::Progress>(&message)) {
                    const std::string name = stage_name(progress->stage);
                    if (name != current) {
                        finish_stage(current);
                        current = name;
                    }
                } else if (auto* updated = std::get_if<installer::Updated>(&message)) {
                    outcome = std::move(updated->outcome);
                } else if (auto* failed = std::get_if<installer::Failed>(&message)) {
                    failure = failed->text;
                }
            }
            if (gone || outcome || !failure.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        // The install's figure runs to the final message: it includes removing the job's
        // temporary folder and keeping the package.
        finish_stage(current);
        if (!outcome) {
            std::fprintf(stderr, "update failed: %s\n", failure.empty() ? "(no final message)" : failure.c_str());
            return 1;
        }

        config.extension_dir = options.folder;
        config.installed_version = outcome->installed_version;
        config.inventory = std::move(outcome->inventory);
        if (auto saved = config::save_config(config, config_file); !saved) {
            std::fprintf(stderr, "saving the configuration failed: %s\n", core::failure_text(saved.error()).c_str());
            return 1;
        }
        if (outcome->journal) installer::finish_transaction(*outcome->journal);
        finish_stage("save");
    }

    if (!options.report.empty()) {
        std::ofstream report(options.report);
        for (const auto& [name, seconds] : stages) report << name << ' ' << seconds << '\n';
        report << "total " << std::chrono::duration<double>(Clock::now() - started).count() << '\n';
    }
    return 0;
}
