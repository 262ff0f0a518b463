// The JSON reader on hostile and on large input: nested arrays at several depths and a
// release answer of about 10 MB. Each case runs in a child process of its own, so that its
// peak memory is its own and a case that dies (out of memory, say) is reported as such.
//
//   veu_bench_json                 every case
//   veu_bench_json depth <n>       one nesting depth
//   veu_bench_json answer <bytes>  one release answer of about that size
#include "bench_support.hpp"

#include "core/json_reader.hpp"
#include "github/release.hpp"

#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// A plausible latest-release answer: long release notes and assets with GitHub's usual
// members, repeated until the text is `size` bytes or a little more.
std::string release_answer(std::size_t size)
{
    std::string notes;
    while (notes.size() < 64 * 1024) notes += "- Fixed a thing in the \\\"options\\\" page\\n";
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

int run_case(const char* kind, std::size_t amount)
{
    const bool depth = std::strcmp(kind, "depth") == 0;
    const std::string text = depth ? nested(amount) : release_answer(amount);
    std::string outcome;
    // The processor time too: on a busy machine it says more than the wall clock.
    const std::clock_t cpu_start = std::clock();
    const double seconds = bench::seconds_of([&] {
        try {
            if (depth) {
                const auto document = core::json::parse(text);
                outcome = document ? "parsed" : "refused: " + core::failure_text(document.error());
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
    if (outcome.size() > 90) outcome = outcome.substr(0, 90) + "...";
    if (!depth) {
        // For scale: the library's own DOM parse of the same text, without our positions.
        std::size_t values = 0;
        const std::clock_t plain_start = std::clock();
        const double plain = bench::seconds_of([&] { values = nlohmann::json::parse(text).size(); });
        const double plain_cpu = static_cast<double>(std::clock() - plain_start) / CLOCKS_PER_SEC;
        std::printf("plain nlohmann::json::parse of the same answer: %.3f s (cpu %.3f s, %zu top-level members)\n",
                    plain, plain_cpu, values);
    }
    std::printf("%-6s %9zu (%8zu bytes): %10.6f s (cpu %.6f s), peak %7ld MiB, %s\n", kind, amount, text.size(),
                seconds, cpu, bench::peak_rss_kib() / 1024, outcome.c_str());
    return 0;
}

// Runs one case in a child; reports a child that did not end normally.
void run_child(const char* self, const char* kind, std::size_t amount)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const std::string amount_text = std::to_string(amount);
        execl(self, self, kind, amount_text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%-6s %9zu: the child ended abnormally (status %d)\n", kind, amount, status);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3) return run_case(argv[1], std::stoull(argv[2]));
    for (const std::size_t depth : {64, 1'000, 4'000, 100'000}) run_child("/proc/self/exe", "depth", depth);
    run_child("/proc/self/exe", "answer", 10'000'000);
    return 0;
}
