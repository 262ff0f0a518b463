// Download throughput against the curl command line, and the job's memory as the asset
// grows, both from an HTTPS server on the loopback interface.
#include "bench_support.hpp"

#include "installer/update_job.hpp"
#include "support/test_server.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

constexpr std::uint64_t k_mib = 1024 * 1024;

installer::UpdateJob job_for(const test_support::ServerAddress& server, std::uint64_t size)
{
    auto [sender, receiver] = core::make_channel<installer::JobMessage>();
    github::ReleaseInfo release;
    release.asset_name = "extension.zip";
    release.download_url = "https://127.0.0.1:" + std::to_string(server.tls_port) +
                           "/respond?size=" + std::to_string(size);
    github::HttpSettings http = github::default_http_settings();
    http.ca_pem = server.ca_pem;
    // The receiver is dropped: progress messages are discarded as they would be unread.
    return installer::UpdateJob{release, {}, {}, {}, std::move(sender), http, {}, {}};
}

double download(const test_support::ServerAddress& server, std::uint64_t size, const std::filesystem::path& folder)
{
    const installer::UpdateJob job = job_for(server, size);
    return bench::seconds_of([&] {
        const auto file = installer::download_package(job, folder);
        if (!file) {
            std::fprintf(stderr, "download failed: %s\n", core::failure_text(file.error()).c_str());
            std::exit(1);
        }
        std::filesystem::remove(*file);
    });
}

} // namespace

int main()
{
    const test_support::TestServer server;
    const auto folder = std::filesystem::temp_directory_path() / "veu-download-bench";
    std::filesystem::create_directories(folder);
    const auto ca = folder / "ca.pem";
    std::ofstream(ca) << server.address().ca_pem;

    const std::uint64_t size = 200 * k_mib;
    const std::string url = "https://127.0.0.1:" + std::to_string(server.address().tls_port) +
                            "/respond?size=" + std::to_string(size);
    // Warm both up once, then take the best of three each.
    download(server.address(), 8 * k_mib, folder);
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, download(server.address(), size, folder));
        theirs = std::min(theirs, bench::seconds_of_command("curl -s -o " + (folder / "curl.out").string() +
                                                            " --cacert " + ca.string() + " '" + url + "'"));
    }
    std::filesystem::remove(folder / "curl.out");
    std::printf("download 200 MiB: ours %.3f s (%.0f MiB/s), curl -o %.3f s (%.0f MiB/s), throughput ratio %.2f\n",
                ours, 200 / ours, theirs, 200 / theirs, theirs / ours);

    const long before = bench::peak_rss_kib();
    download(server.address(), 200 * k_mib, folder);
    const long after_small = bench::peak_rss_kib();
    download(server.address(), 1024 * k_mib, folder);
    const long after_large = bench::peak_rss_kib();
    std::printf("peak RSS: start %ld KiB, after 200 MiB %ld KiB, after 1 GiB %ld KiB (growth %+ld KiB)\n", before,
                after_small, after_large, after_large - after_small);
    std::filesystem::remove_all(folder);
}
