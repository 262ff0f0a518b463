// The whole update of a package over an installation of the previous version, against the
// same work done by hand (sha256sum + unzip -q + cp -r), as whole steps taken in turn, and
// where the update's time goes, stage by stage.
//
//   veu_bench_transaction [rounds]          every case, `rounds` alternated rounds (5)
//   veu_bench_transaction --prepare CASE D  builds CASE in D and installs its old version
//   veu_bench_transaction --reset D         installs the old version in D again
//   veu_bench_transaction --update D        one update of what --prepare built (for strace)
//
// CASE is "1500-all", "1500-tenth" or "15000-small". The work folder lies in TMPDIR, so
// TMPDIR=/dev/shm measures tmpfs and TMPDIR=/var/tmp the disk.
//
// Built with VEU_BENCH_BEFORE_ONE_PASS it compiles against a tree whose file seam has no
// hashed copy, and with VEU_BENCH_BEFORE_MOVES against one whose seam has no moves, to
// measure the code before those changes with the same driver.
#include "config/app_config.hpp"
#include "installer/extract.hpp"
#include "installer/install_transaction.hpp"
#include "installer/update_job.hpp"

#include "bench_steps.hpp"
#include "bench_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Spread;
using bench::spread_of;
using bench_steps::Clock;
using bench_steps::require;
using bench_steps::run_command;
using bench_steps::seconds_since;

struct Case {
    const char* name;
    int count;
    std::uint64_t bytes;
    int change_every; // every n-th file differs between the versions
};

constexpr Case k_cases[] = {
    {"1500-all", 1500, 40ull << 20, 1},
    {"1500-tenth", 1500, 40ull << 20, 10},
    {"15000-small", 15000, 15ull << 20, 1},
};

const Case& case_named(std::string_view name)
{
    for (const Case& c : k_cases)
        if (name == c.name) return c;
    std::fprintf(stderr, "unknown case %.*s\n", static_cast<int>(name.size()), name.data());
    std::exit(2);
}

// `count` files totalling about `bytes` in 40 folders: two thirds text that compresses, one
// third random. A file's content depends on `version` only where i % change_every == 0.
void make_tree(const fs::path& root, const Case& c, std::uint32_t version)
{
    const std::uint64_t each = c.bytes / static_cast<std::uint64_t>(c.count);
    fs::create_directories(root);
    std::ofstream(root / "manifest.json") << R"({"manifest_version": 3, "name": "bench", "version": "1.0.)" << version
                                          << R"("})";
    for (int i = 0; i < c.count; ++i) {
        const std::uint32_t seed = i % c.change_every == 0 ? version : 0;
        std::mt19937 random(seed * 100'003u + static_cast<std::uint32_t>(i));
        const fs::path file = root / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i) + (i % 3 ? ".js" : ".bin"));
        fs::create_directories(file.parent_path());
        std::string content(each, '\0');
        if (i % 3 != 0) {
            for (std::size_t j = 0; j < content.size(); ++j)
                content[j] = "function update(version) { return version + 1; }\n"[(j + i + seed) % 50];
        } else {
            for (char& ch : content) ch = static_cast<char>(random());
        }
        std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
}

// Where the install spends its time, by kind of operation. Planning ends with the first
// journal write; what follows is carrying out the steps.
class TimingFileSystem final : public installer::FileSystem {
public:
    struct Figure {
        double seconds = 0;
        long calls = 0;
    };
    std::map<std::string, Figure> figures;
    fs::path snapshots;
    fs::path extension;

    core::Result<std::string> sha256(const fs::path& path) override
    {
        return timed(journal_writes_ == 0 ? "hash the existing files" : "hash the copies again",
                     [&] { return FileSystem::sha256(path); });
    }
    core::Result<> copy_file(const fs::path& from, const fs::path& to) override
    {
        const char* what = inside(to, snapshots) ? "snapshot copies" : inside(to, extension) ? "copies" : "backup copies";
        return timed(what, [&] { return FileSystem::copy_file(from, to); });
    }
#ifndef VEU_BENCH_BEFORE_ONE_PASS
    core::Result<std::string> copy_file_hashed(const fs::path& from, const fs::path& to) override
    {
        return timed("copies, hashed as written", [&] { return FileSystem::copy_file_hashed(from, to); });
    }
    core::Result<bool> same_content(const fs::path& a, const fs::path& b) override
    {
        return timed("byte comparisons", [&] { return FileSystem::same_content(a, b); });
    }
#endif
#ifndef VEU_BENCH_BEFORE_MOVES
    core::Result<> move_file(const fs::path& from, const fs::path& to) override
    {
        return timed("moves into place", [&] { return FileSystem::move_file(from, to); });
    }
    core::Result<> remove_file(const fs::path& path) override
    {
        return timed("removals", [&] { return FileSystem::remove_file(path); });
    }
#endif
    core::Result<> create_directories(const fs::path& folder) override
    {
        return timed("folder creations", [&] { return FileSystem::create_directories(folder); });
    }
    platform::EntryType entry_type(const fs::path& path) override
    {
        return timed("entry checks", [&] { return FileSystem::entry_type(path); });
    }
    core::Result<platform::FileIdentity> identity(const fs::path& path) override
    {
        return timed("entry checks", [&] { return FileSystem::identity(path); });
    }
    core::Result<> write_durably(const fs::path& path, std::string_view bytes) override
    {
        ++journal_writes_;
        return timed("journal writes", [&] { return FileSystem::write_durably(path, bytes); });
    }
    core::Result<> write_durably_with(const fs::path& path,
                                      const std::function<core::Result<>(const platform::ContentSink&)>& write) override
    {
        ++journal_writes_;
        return timed("journal writes", [&] { return FileSystem::write_durably_with(path, write); });
    }
    core::Result<> flush(std::span<const fs::path> files) override
    {
        return timed("flushes", [&] { return FileSystem::flush(files); });
    }
    core::Result<> remove_all(const fs::path& folder) override
    {
        return timed("clearing up", [&] { return FileSystem::remove_all(folder); });
    }

private:
    static bool inside(const fs::path& path, const fs::path& folder)
    {
        const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
        return end == folder.end();
    }

    template <typename F>
    std::invoke_result_t<F> timed(const char* what, F&& work)
    {
        const auto start = Clock::now();
        auto result = work();
        Figure& figure = figures[what];
        figure.seconds += seconds_since(start);
        ++figure.calls;
        return result;
    }

    int journal_writes_ = 0;
};

installer::ExtractedPackage extract(const fs::path& zip, const fs::path& job)
{
    auto package = installer::extract_package(zip, job, "1.0.0");
    if (!package) std::fprintf(stderr, "%s\n", core::failure_text(package.error()).c_str());
    require(package.has_value(), "extraction");
    return std::move(*package);
}

// The paths of one prepared case.
struct Work {
    fs::path dir;
    fs::path ext() const { return dir / "ext"; }
    fs::path backups() const { return dir / "data" / "backups"; }
    fs::path job() const { return dir / "job"; }
    fs::path hand() const { return dir / "hand"; }
};

// Both versions' zips.
void prepare(const Case& c, const Work& work)
{
    fs::remove_all(work.dir);
    fs::create_directories(work.dir);
    const std::string d = work.dir.string();
    make_tree(work.dir / "src-v1", c, 1);
    make_tree(work.dir / "src-v2", c, 2);
    run_command("cd " + d + "/src-v1 && zip -q -r " + d + "/v1.zip .");
    run_command("cd " + d + "/src-v2 && zip -q -r " + d + "/v2.zip .");
    fs::remove_all(work.dir / "src-v2");
}

// A fresh installation of the old version, for us and for the hand pipeline.
config::ManagedInventory install_old(const Work& work)
{
    fs::remove_all(work.ext());
    fs::remove_all(work.dir / "data");
    fs::remove_all(work.hand());
    const fs::path job1 = work.dir / "job1";
    fs::remove_all(job1);
    const auto v1 = extract(work.dir / "v1.zip", job1);
    const auto first = installer::install_package(v1, work.ext(), work.backups(), {});
    require(first.has_value(), "first install");
    installer::finish_transaction(*first->journal);
    fs::remove_all(job1);
    run_command("cp -r " + work.dir.string() + "/src-v1 " + work.hand().string());
    return first->inventory;
}

// One update as the program makes it, stage by stage; the stages' seconds by name.
std::map<std::string, double> update(const Work& work, const config::ManagedInventory& inventory)
{
    std::map<std::string, double> stages;
    fs::create_directories(work.job());
    auto start = Clock::now();
    require(installer::sha256_file(work.dir / "v2.zip").has_value(), "digest");
    stages["1 digest"] = seconds_since(start);

    start = Clock::now();
    auto package = extract(work.dir / "v2.zip", work.job());
    stages["2 extraction"] = seconds_since(start);

    TimingFileSystem files;
    files.snapshots = installer::transaction_folder(work.backups()) / "snapshots";
    files.extension = work.ext();
    start = Clock::now();
    // Given up, as the update job does: its staged files may move into place.
    const auto updated = installer::install_package(std::move(package), work.ext(), work.backups(), inventory, files);
    require(updated.has_value(), "update");
    installer::finish_transaction(*updated->journal, files);
    const double install = seconds_since(start);
    stages["3 install"] = install;
    double parts = 0;
    for (const auto& [what, figure] : files.figures) {
        stages["3 install: " + what + " (" + std::to_string(figure.calls) + ")"] = figure.seconds;
        parts += figure.seconds;
    }
    stages["3 install: the rest"] = install - parts;

    start = Clock::now();
    fs::remove_all(work.job());
    stages["4 temporary folder removal"] = seconds_since(start);
    return stages;
}

double hand_update(const Work& work)
{
    const std::string d = work.dir.string();
    return run_command("sha256sum " + d + "/v2.zip > /dev/null && unzip -q " + d + "/v2.zip -d " + d +
                       "/hand-job && cp -r " + d + "/hand-job/. " + d + "/hand && rm -rf " + d + "/hand-job");
}


void run_case(const Case& c, int rounds)
{
    Work work{fs::temp_directory_path() / ("veu-transaction-bench-" + std::string(c.name))};
    prepare(c, work);
    std::vector<double> ours;
    std::vector<double> hand;
    std::map<std::string, std::vector<double>> stages;
    for (int round = 0; round < rounds; ++round) {
        const auto inventory = install_old(work);
        // Whole steps in turn, the first of them changing from round to round.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                const auto start = Clock::now();
                const auto figures = update(work, inventory);
                ours.push_back(seconds_since(start));
                for (const auto& [what, seconds] : figures) stages[what].push_back(seconds);
            } else {
                hand.push_back(hand_update(work));
            }
        }
    }
    const Spread o = spread_of(ours);
    const Spread h = spread_of(hand);
    std::printf("%s: %d files, every %d. changed, %d alternated rounds, in %s\n", c.name, c.count, c.change_every,
                rounds, work.dir.parent_path().c_str());
    std::printf("  whole update   median %7.1f ms (min %.1f, max %.1f)\n", o.median * 1e3, o.min * 1e3, o.max * 1e3);
    std::printf("  hand pipeline  median %7.1f ms (min %.1f, max %.1f)\n", h.median * 1e3, h.min * 1e3, h.max * 1e3);
    std::printf("  ratio of medians %.2f\n", o.median / h.median);
    for (const auto& [what, values] : stages) {
        const Spread s = spread_of(values);
        std::printf("  %-58s median %7.1f ms (min %.1f, max %.1f)\n", what.c_str(), s.median * 1e3, s.min * 1e3,
                    s.max * 1e3);
    }
    std::fflush(stdout);
    fs::remove_all(work.dir);
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 && std::strcmp(argv[1], "--prepare") == 0) || (argc == 3 && std::strcmp(argv[1], "--reset") == 0)) {
        const Work work{argv[argc - 1]};
        if (argc == 4) prepare(case_named(argv[2]), work);
        config::AppConfig config;
        config.inventory = install_old(work);
        require(config::save_config(config, work.dir / "config.json").has_value(), "saving the inventory");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--update") == 0) {
        const Work work{argv[2]};
        const auto stages = update(work, config::load_config(work.dir / "config.json").inventory);
        for (const auto& [what, seconds] : stages) std::printf("  %-58s %7.1f ms\n", what.c_str(), seconds * 1e3);
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* only = argc > 2 ? argv[2] : nullptr;
    for (const Case& c : k_cases)
        if (only == nullptr || std::strcmp(only, c.name) == 0) run_case(c, rounds);
}
