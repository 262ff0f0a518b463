// Hostile servers against the whole update job (and the release check), with the product's
// limits: how each ends, after how long, at what peak memory, and what it left behind.
// Each case runs in a process of its own, so that its peak resident memory is its own.
//
//   veu_bench_hostile                       every case, one line each
//   veu_bench_hostile job URL SIZE CA TEMP  one update job (SIZE "-" for none)
//   veu_bench_hostile check URL CA          one release check
#include "bench_support.hpp"

#include "installer/update_job.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The final message of the job's or the check's channel.
std::string final_text(installer::JobReceiver& receiver)
{
    std::string text = "(no final message)";
    for (installer::JobMessage& message : receiver.drain()) {
        if (const auto* failed = std::get_if<installer::Failed>(&message)) text = "Failed: " + failed->text;
        else if (std::holds_alternative<installer::Updated>(message)) text = "Updated";
        else if (std::holds_alternative<installer::CheckDone>(message)) text = "CheckDone";
    }
    return text;
}

int run_job(const std::string& url, const std::string& size, const fs::path& ca, const fs::path& temp)
{
    const fs::path root = temp.parent_path();
    auto [sender, receiver] = core::make_channel<installer::JobMessage>();
    github::ReleaseInfo release;
    release.version = "2.1.0";
    release.asset_name = "extension.zip";
    release.download_url = url;
    if (size != "-") release.asset_size = std::stoull(size);
    github::HttpSettings http = github::default_http_settings();
    http.ca_pem = read_text(ca);
    http.environment = [](const char*) { return std::optional<std::string>(); };
    http.system_proxy = {};
    double seconds = bench::seconds_of([&] {
        installer::run_update(installer::UpdateJob{release, root / "ext", root / "backups", {}, std::move(sender), http,
                                                   temp, {}});
    });
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp)) ++left;
    std::printf("%.1f s, peak RSS %ld KiB, %zu entries left in the temporary folder: %s\n", seconds,
                bench::peak_rss_kib(), left, final_text(receiver).c_str());
    return 0;
}

int run_check(const std::string& url, const fs::path& ca)
{
    auto [sender, receiver] = core::make_channel<installer::JobMessage>();
    github::ReleaseSource source{url, "extension.zip", github::default_http_settings()};
    source.http.ca_pem = read_text(ca);
    source.http.environment = [](const char*) { return std::optional<std::string>(); };
    source.http.system_proxy = {};
    double seconds = bench::seconds_of([&] { installer::query_latest_release(std::move(sender), source); });
    std::printf("%.1f s, peak RSS %ld KiB: %s\n", seconds, bench::peak_rss_kib(), final_text(receiver).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "job") == 0) return run_job(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 4 && std::strcmp(argv[1], "check") == 0) return run_check(argv[2], argv[3]);

    const fs::path folder = fs::temp_directory_path() / "veu-hostile-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path ca = folder / "ca.pem";
    const bench::ServerProcess server(ca);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto url_encode = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
                out += c;
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                out += hex;
            }
        }
        return out;
    };

    struct Case {
        const char* name;
        const char* kind; // "job" or "check"
        std::string url;
        std::string size;
    };
    const Case cases[] = {
        {"endless body (size 1000)", "job", server.https_url("/respond?size=1000000000000&length=close"), "1000"},
        {"endless body (no size, 1 GiB cap)", "job", server.https_url("/respond?size=1000000000000&length=close"), "-"},
        {"body longer than size", "job", server.https_url("/respond?size=1001&length=none"), "1000"},
        {"lying Content-Length 10 GiB", "job", server.https_url("/respond?size=1000&length=10737418240"), "1000"},
        {"lying Content-Length, no size", "job", server.https_url("/respond?size=1000&length=10737418240"), "-"},
        {"one byte every 20 s", "job", server.https_url("/respond?size=1000&trickle_ms=20000"), "1000"},
        {"https -> http redirect", "job",
         server.https_url("/respond?redirect=" + url_encode(server.http_url("/respond?body=x"))), "1000"},
        {"1 GiB release answer", "check", server.https_url("/respond?size=1073741824&length=none"), ""},
        {"release https -> http redirect", "check",
         server.https_url("/respond?redirect=" + url_encode(server.http_url("/respond?body=x"))), ""},
    };
    std::printf("load average at start: %s\n", bench::load_average().c_str());
    int n = 0;
    for (const Case& c : cases) {
        const fs::path out = folder / "out.txt";
        const fs::path temp = folder / ("case" + std::to_string(n++)) / "temp";
        fs::create_directories(temp);
        if (std::strcmp(c.kind, "job") == 0)
            bench::run_checked({self, "job", c.url, c.size, ca.string(), temp.string()}, out.string());
        else
            bench::run_checked({self, "check", c.url, ca.string()}, out.string());
        std::printf("%-34s %s", c.name, read_text(out).c_str());
    }
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    fs::remove_all(folder);
}
