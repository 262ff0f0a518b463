// The JSON reader on hostile and on large input: nested arrays at several depths, release
// answers of 9.9 KB, 3.2 MB and 8 MiB (the cap), and a 15,000-file config.json decoded and
// encoded. Each case runs in a child process of its own,
// so that its peak memory is its own and a case that dies (out of memory, say) is reported
// as such; the rounds go through every case in turn, and the figures are medians with
// min-max.
//
//   veu_bench_json [--rounds N]                  every case
//   veu_bench_json depth <n> <plain_first>       one nesting depth
//   veu_bench_json answer <bytes> <plain_first>  one release answer of about that size
//   veu_bench_json decode|encode <files> <plain_first>  config.json with that many files
#include "bench_support.hpp"

#include "config/app_config.hpp"
#include "core/json.hpp"
#include "github/release.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <exception>
#include <new>
#include <string>

namespace {

// A configuration whose inventory has `files` files in folders, as a large extension's.
config::AppConfig large_config(std::size_t files)
{
    config::AppConfig record;
    record.extension_dir = "/home/someone/extensions/veltrano";
    record.installed_version = "1.4.0";
    record.inventory.target_dir = record.extension_dir;
    record.inventory.version = "1.4.0";
    for (std::size_t i = 0; i < files; ++i)
        record.inventory.files.emplace("assets/images/set-" + std::to_string(i / 100) + "/icon-" + std::to_string(i) + ".png",
                                       config::ManagedFile{"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                                                           1000 + i});
    return record;
}

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// A plausible latest-release answer: long release notes and assets with GitHub's usual
// members, repeated until the text is `size` bytes or a little more.
std::string release_answer(std::size_t size)
{
    std::string notes;
    while (notes.size() < std::min<std::size_t>(64 * 1024, size / 4)) notes += "- Fixed a thing in the \\\"options\\\" page\\n";
    std::string text = "{\"url\": \"https://api.example.invalid/releases/1\", \"tag_name\": \"v1.4.0\", "
                       "\"name\": \"1.4.0\", \"draft\": false, \"prerelease\": false, \"body\": \"" +
                       notes + "\", \"assets\": [";
    for (std::size_t i = 0; text.size() < size; ++i) {
        if (i > 0) text += ", ";
        const std::string n = std::to_string(i);
        text += "{\"url\": \"https://api.example.invalid/assets/" + n + "\", \"id\": " + n +
                ", \"name\": \"extension-" + n + ".zip\", \"label\": null, \"content_type\": \"application/zip\", "
                "\"state\": \"uploaded\", \"size\": 123456, \"download_count\": 7, "
                "\"uploader\": {\"login\": \"someone\", \"id\": 1, \"type\": \"User\", \"site_admin\": false}, "
                "\"digest\": \"sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\", "
                "\"browser_download_url\": \"https://example.invalid/download/v1.4.0/extension-" + n + ".zip\"}";
    }
    return text + "]}";
}

// One case in this process. Prints "seconds cpu peak_kib plain_seconds plain_cpu outcome";
// the library's own DOM parse of the same text (plain_*) is for scale, without our
// positions, taken before or after ours as `plain_first` says.
int run_case(const char* kind, std::size_t amount, bool plain_first)
{
    const bool depth = std::strcmp(kind, "depth") == 0;
    const bool encode = std::strcmp(kind, "encode") == 0;
    const bool decode = std::strcmp(kind, "decode") == 0;
    const config::AppConfig record = encode || decode ? large_config(amount) : config::AppConfig{};
    const std::string text = depth    ? nested(amount)
                             : encode ? std::string()
                             : decode ? config::encode_config(record).value()
                                      : release_answer(amount);
    double plain = 0;
    double plain_cpu = 0;
    const auto run_plain = [&] {
        if (depth || encode) return;
        const std::clock_t plain_start = std::clock();
        plain = bench::seconds_of([&] { (void)nlohmann::json::parse(text).size(); });
        plain_cpu = static_cast<double>(std::clock() - plain_start) / CLOCKS_PER_SEC;
    };
    if (plain_first) run_plain();
    std::string outcome;
    // The processor time too: on a busy machine it says more than the wall clock.
    const std::clock_t cpu_start = std::clock();
    const double seconds = bench::seconds_of([&] {
        try {
            if (depth) {
                const auto document = core::json::parse(text);
                outcome = document ? "parsed" : "refused: " + core::failure_text(document.error());
            } else if (encode) {
                const auto written = config::encode_config(record);
                outcome = written ? "encoded, " + std::to_string(written->size()) + " bytes"
                                  : "refused: " + core::failure_text(written.error());
            } else if (decode) {
                const auto read = config::decode_config(text);
                outcome = read ? "decoded " + std::to_string(text.size()) + " bytes, " +
                                     std::to_string(read->inventory.files.size()) + " files"
                               : "refused: " + core::failure_text(read.error());
            } else {
                const auto release = github::decode_release(text);
                outcome = release ? "decoded, " + std::to_string(release->assets.size()) + " assets"
                                  : "refused: " + core::failure_text(release.error());
            }
        } catch (const std::bad_alloc&) {
            outcome = "std::bad_alloc";
        }
    });
    const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    if (!plain_first) run_plain();
    if (outcome.size() > 90) outcome = outcome.substr(0, 90) + "...";
    std::printf("%.6f %.6f %ld %.6f %.6f %s\n", seconds, cpu, bench::peak_rss_kib(), plain, plain_cpu,
                outcome.c_str());
    return 0;
}

struct Figures {
    std::vector<double> seconds, cpu, peak_mib, plain, plain_cpu;
    std::string outcome;
};

// Runs one case in a child; returns false for a child that did not end normally.
bool run_child(const std::string& self, const char* kind, std::size_t amount, bool plain_first, Figures& figures)
{
    const std::string out = (std::filesystem::temp_directory_path() / "veu-json-bench.out").string();
    const auto cost = bench::run_process({self, kind, std::to_string(amount), plain_first ? "1" : "0"}, out);
    if (!WIFEXITED(cost.status) || WEXITSTATUS(cost.status) != 0) {
        figures.outcome = "the child ended abnormally (status " + std::to_string(cost.status) + ")";
        return false;
    }
    std::ifstream in(out);
    double seconds = 0, cpu = 0, plain = 0, plain_cpu = 0;
    long peak = 0;
    in >> seconds >> cpu >> peak >> plain >> plain_cpu;
    std::getline(in >> std::ws, figures.outcome);
    figures.seconds.push_back(seconds);
    figures.cpu.push_back(cpu);
    figures.peak_mib.push_back(static_cast<double>(peak) / 1024);
    figures.plain.push_back(plain);
    figures.plain_cpu.push_back(plain_cpu);
    std::filesystem::remove(out);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4) return run_case(argv[1], std::stoull(argv[2]), std::strcmp(argv[3], "1") == 0);
    int rounds = 5;
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::stoi(argv[2]);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    std::vector<std::pair<const char*, std::size_t>> cases;
    for (const std::size_t depth : {64, 1'000, 100'000, 10'000'000}) cases.emplace_back("depth", depth);
    cases.emplace_back("answer", 9'900);
    cases.emplace_back("answer", 3'200'000);
    cases.emplace_back("answer", 8 * 1024 * 1024);
    cases.emplace_back("decode", 15'000);
    cases.emplace_back("encode", 15'000);
    std::vector<Figures> figures(cases.size());
    std::vector<bool> alive(cases.size(), true);
    std::printf("load average at start: %s\n", bench::load_average().c_str());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (alive[i]) alive[i] = run_child(self, cases[i].first, cases[i].second, round % 2 == 1, figures[i]);

    std::printf("each case in a process of its own, %d rounds; median (min-max):\n", rounds);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [kind, amount] = cases[i];
        const Figures& f = figures[i];
        if (f.seconds.empty()) {
            std::printf("%-6s %9zu: %s\n", kind, amount, f.outcome.c_str());
            continue;
        }
        std::printf("%-6s %9zu: %s, cpu %s, peak %s, %s\n", kind, amount,
                    bench::describe(bench::spread_of(f.seconds), "s", 1, 4).c_str(),
                    bench::describe(bench::spread_of(f.cpu), "s", 1, 4).c_str(),
                    bench::describe(bench::spread_of(f.peak_mib), "MiB", 1, 0).c_str(), f.outcome.c_str());
        if (std::strcmp(kind, "answer") == 0 || std::strcmp(kind, "decode") == 0)
            std::printf("%-6s %9s  plain nlohmann::json::parse of the same text: %s, cpu %s\n", "", "",
                        bench::describe(bench::spread_of(f.plain), "s", 1, 4).c_str(),
                        bench::describe(bench::spread_of(f.plain_cpu), "s", 1, 4).c_str());
    }
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    return 0;
}
