// Extraction against unzip and bsdtar on the same package, as whole steps taken in turn,
// and peak memory: of extraction as the package's bytes grow, and of a whole install as
// its number of files grows.
//
//   veu_bench_extract [rounds]            everything, `rounds` alternated rounds (5)
//   veu_bench_extract --install ZIP DIR   extracts ZIP and installs it into DIR/ext (the
//                                         child whose peak memory the bench reads)
//
// The work folder lies in TMPDIR.
#include "installer/extract.hpp"
#include "installer/install_transaction.hpp"

#include "bench_steps.hpp"
#include "bench_support.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Spread;
using bench::spread_of;
using bench_steps::Clock;
using bench_steps::require;
using bench_steps::run_command;
using bench_steps::seconds_since;

// `count` files totalling about `bytes` in 40 folders: two thirds text that compresses, one
// third random.
void make_tree(const fs::path& root, int count, std::uint64_t bytes, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const std::uint64_t each = bytes / static_cast<std::uint64_t>(count);
    fs::create_directories(root);
    std::ofstream(root / "manifest.json") << R"({"manifest_version": 3, "name": "bench", "version": "1.0.0"})";
    for (int i = 0; i < count; ++i) {
        const fs::path file = root / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i) + (i % 3 ? ".js" : ".bin"));
        fs::create_directories(file.parent_path());
        std::string content(each, '\0');
        if (i % 3 != 0) {
            for (std::size_t j = 0; j < content.size(); ++j)
                content[j] = "function update(version) { return version + 1; }\n"[(j + i) % 50];
        } else {
            for (char& c : content) c = static_cast<char>(random());
        }
        std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
}

fs::path make_zip(const fs::path& work, const std::string& name, int count, std::uint64_t bytes, std::uint32_t seed)
{
    const fs::path tree = work / ("src-" + name);
    make_tree(tree, count, bytes, seed);
    const fs::path zip = work / (name + ".zip");
    run_command("cd " + tree.string() + " && zip -q -r " + zip.string() + " .");
    fs::remove_all(tree);
    return zip;
}

installer::ExtractedPackage extract(const fs::path& zip, const fs::path& job)
{
    auto package = installer::extract_package(zip, job, "1.0.0");
    if (!package) std::fprintf(stderr, "%s\n", core::failure_text(package.error()).c_str());
    require(package.has_value(), "extraction");
    return std::move(*package);
}


void print(const char* what, const Spread& s)
{
    std::printf("  %-10s median %7.1f ms (min %.1f, max %.1f)\n", what, s.median * 1e3, s.min * 1e3, s.max * 1e3);
}

// Ours, unzip and bsdtar in turn, the first of them changing from round to round.
void compare_extraction(const fs::path& work, const fs::path& zip, const char* label, int rounds)
{
    const std::string w = work.string();
    std::vector<double> ours, unzip, bsdtar;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((turn + round) % 3) {
            case 0: {
                fs::remove_all(work / "job");
                const auto start = Clock::now();
                extract(zip, work / "job");
                ours.push_back(seconds_since(start));
                break;
            }
            case 1:
                fs::remove_all(work / "unzip");
                unzip.push_back(run_command("unzip -q " + zip.string() + " -d " + w + "/unzip"));
                break;
            case 2:
                fs::remove_all(work / "bsdtar");
                fs::create_directories(work / "bsdtar");
                bsdtar.push_back(run_command("cd " + w + "/bsdtar && bsdtar -xf " + zip.string()));
                break;
            }
        }
    }
    const Spread o = spread_of(ours), u = spread_of(unzip), b = spread_of(bsdtar);
    std::printf("extract %s, %d alternated rounds:\n", label, rounds);
    print("ours", o);
    print("unzip -q", u);
    print("bsdtar -xf", b);
    std::printf("  ours/unzip %.2f, ours/bsdtar %.2f (ratios of medians)\n", o.median / u.median, o.median / b.median);
    fs::remove_all(work / "job");
    fs::remove_all(work / "unzip");
    fs::remove_all(work / "bsdtar");
}

// Peak resident memory, in KiB, of a fresh process that extracts `zip` and installs it into
// an empty folder (no zip: a process that only starts).
long peak_rss_of_install(const fs::path& zip, const fs::path& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    const pid_t child = ::fork();
    require(child >= 0, "fork");
    if (child == 0) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        ::execl(self.c_str(), self.c_str(), "--install", zip.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    require(::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0, "install child");
    fs::remove_all(dir);
    return usage.ru_maxrss;
}

long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--install") == 0) {
        if (argv[2][0] == '\0') return 0;
        const fs::path dir = argv[3];
        auto package = extract(argv[2], dir / "job");
        const auto installed = installer::install_package(std::move(package), dir / "ext", dir / "data" / "backups", {});
        require(installed.has_value(), "install");
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const fs::path work = fs::temp_directory_path() / "veu-extract-bench";
    fs::remove_all(work);
    fs::create_directories(work);

    const fs::path files_1500 = make_zip(work, "1500", 1500, 40ull << 20, 1);
    const fs::path files_15000 = make_zip(work, "15000", 15000, 15ull << 20, 2);
    compare_extraction(work, files_1500, "1500 files / 40 MiB", rounds);
    compare_extraction(work, files_15000, "15000 files / 15 MiB", rounds);

    // Memory per file: the same whole install, in fresh processes, as the files grow tenfold.
    const long bare = peak_rss_of_install({}, work / "rss");
    const long rss_1500 = peak_rss_of_install(files_1500, work / "rss");
    const long rss_15000 = peak_rss_of_install(files_15000, work / "rss");
    std::printf("peak RSS of extraction + install in a fresh process: start only %ld KiB, 1500 files %ld KiB, "
                "15000 files %ld KiB (%+ld KiB, %.0f bytes per added file)\n",
                bare, rss_1500, rss_15000, rss_15000 - rss_1500, static_cast<double>(rss_15000 - rss_1500) * 1024.0 / 13500);

    // Memory as the bytes grow: a 5 MiB package first, then a 500 MiB one, in this process.
    const fs::path small = make_zip(work, "small", 50, 5ull << 20, 3);
    const fs::path large = make_zip(work, "large", 500, 500ull << 20, 4);
    fs::remove_all(work / "job");
    extract(small, work / "job");
    const long after_small = peak_rss_kib();
    fs::remove_all(work / "job");
    extract(large, work / "job");
    const long after_large = peak_rss_kib();
    std::printf("peak RSS of extraction in this process: after 5 MiB package %ld KiB, after 500 MiB package %ld KiB "
                "(growth %+ld KiB)\n",
                after_small, after_large, after_large - after_small);
    fs::remove_all(work);
}
