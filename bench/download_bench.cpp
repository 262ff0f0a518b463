// Download throughput against the curl command line, both as processes of their own
// against veu_test_server (a third process), in alternating rounds; and the job's memory
// as the asset grows.
//
//   veu_bench_download [--rounds N]      the comparison, then the memory
//   veu_bench_download fetch URL CA DIR   one download by the update job's code, in this
//                                         process (what the comparison runs as "ours");
//                                         prints the peak RSS in KiB before and after
#include "bench_support.hpp"

#include "installer/update_job.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k_mib = 1024 * 1024;

// Downloads `url` into `folder` as the update job does and removes the file.
void download(const std::string& url, const std::string& ca_pem, const fs::path& folder)
{
    auto [sender, receiver] = core::make_channel<installer::JobMessage>();
    github::ReleaseInfo release;
    release.asset_name = "extension.zip";
    release.download_url = url;
    github::HttpSettings http = github::default_http_settings();
    http.ca_pem = ca_pem;
    // The receiver is dropped: progress messages are discarded as they would be unread.
    const installer::UpdateJob job{release, {}, {}, {}, std::move(sender), http, {}, {}};
    const auto file = installer::download_package(job, folder);
    if (!file) bench::die("download failed: " + core::failure_text(file.error()));
    fs::remove(*file);
}

int fetch(const std::string& url, const fs::path& ca, const fs::path& folder)
{
    std::ifstream in(ca);
    std::ostringstream pem;
    pem << in.rdbuf();
    fs::create_directories(folder);
    const long before = bench::peak_rss_kib();
    download(url, pem.str(), folder);
    std::printf("%ld %ld\n", before, bench::peak_rss_kib());
    return 0;
}

std::string size_url(const bench::ServerProcess& server, std::uint64_t size)
{
    return server.https_url("/respond?size=" + std::to_string(size));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "fetch") == 0) return fetch(argv[2], argv[3], argv[4]);
    int rounds = 5;
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::stoi(argv[2]);

    const fs::path folder = fs::temp_directory_path() / "veu-download-bench";
    fs::create_directories(folder);
    const fs::path ca = folder / "ca.pem";
    const bench::ServerProcess server(ca);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto ours = [&](std::uint64_t size) {
        return bench::run_checked({self, "fetch", size_url(server, size), ca.string(), (folder / "ours").string()},
                                  (folder / "ours.out").string());
    };
    const auto theirs = [&](std::uint64_t size) {
        return bench::run_checked({"curl", "-sf", "-o", (folder / "curl.out").string(), "--cacert", ca.string(),
                                   size_url(server, size)});
    };

    std::printf("load average at start: %s\n", bench::load_average().c_str());
    const std::uint64_t size = 200 * k_mib;
    ours(8 * k_mib);
    theirs(8 * k_mib);
    std::vector<double> ours_wall, ours_cpu, curl_wall, curl_cpu, ratio;
    for (int round = 0; round < rounds; ++round) {
        bench::ProcessCost a, b;
        if (round % 2 == 0) {
            a = ours(size);
            b = theirs(size);
        } else {
            b = theirs(size);
            a = ours(size);
        }
        ours_wall.push_back(a.wall);
        ours_cpu.push_back(a.cpu);
        curl_wall.push_back(b.wall);
        curl_cpu.push_back(b.cpu);
        ratio.push_back(a.wall / b.wall);
    }
    fs::remove(folder / "curl.out");
    const auto o = bench::spread_of(ours_wall);
    const auto c = bench::spread_of(curl_wall);
    std::printf("download 200 MiB, %d rounds, each a process of its own:\n", rounds);
    std::printf("  ours  wall %s (%.0f MiB/s), cpu %s\n", bench::describe(o).c_str(), 200 / o.median,
                bench::describe(bench::spread_of(ours_cpu)).c_str());
    std::printf("  curl  wall %s (%.0f MiB/s), cpu %s\n", bench::describe(c).c_str(), 200 / c.median,
                bench::describe(bench::spread_of(curl_cpu)).c_str());
    std::printf("  ratio ours/curl, wall: %.2f of the medians; per round %s\n", o.median / c.median,
                bench::describe(bench::spread_of(ratio), "", 1, 2).c_str());

    // Peak memory as the asset grows: it should not.
    std::printf("peak RSS of the downloading process (before the download -> after):");
    for (const std::uint64_t mib : {8, 200, 1024}) {
        ours(mib * k_mib);
        std::ifstream out(folder / "ours.out");
        long before = 0, after = 0;
        out >> before >> after;
        std::printf(" %ju MiB: %ld -> %ld KiB;", static_cast<std::uintmax_t>(mib), before, after);
    }
    std::printf("\nload average at end: %s\n", bench::load_average().c_str());
    fs::remove_all(folder);
}
