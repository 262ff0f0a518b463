// The whole update against doing it by hand, both as whole processes from the same
// loopback HTTPS server (veu_test_server, a process of its own), over the same existing
// installation, in alternating order, with medians and min-max.
//
//   ours  veu_bench_update_job: the release query, download, digest, extraction, install
//         transaction, the package kept and the configuration saved.
//   hand  one bash script: curl the release answer and the package, sha256sum -c, unzip
//         into a temporary folder, cp -r over the installation, remove the temporary folder.
//
// Before each run (not measured) the installation is put back to version 1 with its
// inventory, and on a disk everything is synced. After each run the installation must hold
// version 2. The page cache stays warm for both.
//
//   signed  ours with publisher keys: the release's minisign signature (made here by the
//           real minisign with a fresh key) fetched and verified as well.
//
// Also: the release answer of 2 MiB, the program's release query in a process of its own
// against curl -o.
//
//   veu_bench_update [--rounds N] [--where tmpfs|disk|both] [CASE...]
//   cases: answer, 1500-10pct, 1500-all, 150, 15000-small (default: all of them)
#include "bench_support.hpp"

#include "config/app_config.hpp"
#include "config/manifest.hpp"
#include "installer/update_job.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/vfs.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k_mib = 1024 * 1024;

struct Case {
    std::string name;
    std::size_t files = 0;
    std::uint64_t bytes = 0;  // about, over all files
    std::size_t change_every = 1; // every n-th file differs between the versions
};

const std::vector<Case> k_cases = {
    {"1500-10pct", 1'500, 40 * k_mib, 10},
    {"1500-all", 1'500, 40 * k_mib, 1},
    {"150", 150, 4 * k_mib, 1},
    {"15000-small", 15'000, 15'000 * 1'500, 1},
};

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Source-like text that deflate shrinks about as much as a script bundle.
std::string content(std::uint64_t seed, std::uint64_t size)
{
    static const char* const words[] = {"function", "const",   "return", "this.",   "options", "=>",
                                        "await",    "element", "if (",   "{\n",     "}\n",      "chrome.runtime",
                                        "null",     "value",   "; ",     "document"};
    std::string text;
    text.reserve(size + 32);
    std::uint64_t state = seed;
    while (text.size() < size) {
        state = mix(state);
        text += words[state % 16];
        text += ' ';
        if (state % 7 == 0) text += std::to_string(state % 100000);
    }
    text.resize(size);
    return text;
}

std::string relative_name(std::size_t i)
{
    return "src/part" + std::to_string(i / 200) + "/group" + std::to_string(i / 20 % 10) + "/file" +
           std::to_string(i) + ".js";
}

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void write_tree(const fs::path& folder, const Case& c, int version)
{
    write_file(folder / "manifest.json", "{\"manifest_version\": 3, \"name\": \"Bench\", \"version\": \"" +
                                             std::to_string(version) + ".0.0\"}");
    const std::uint64_t mean = c.bytes / c.files;
    for (std::size_t i = 0; i < c.files; ++i) {
        const bool changed = version > 1 && i % c.change_every == 0;
        const std::uint64_t size = mean / 2 + mix(i) % (mean + 1);
        write_file(folder / relative_name(i), content(mix(i * 2 + (changed ? 1 : 0)), size));
    }
}

void shell(const std::string& command) { bench::run_checked({"bash", "-c", command}); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

config::AppConfig installed_config(const fs::path& folder)
{
    config::AppConfig config;
    config.extension_dir = folder;
    config.installed_version = "1.0.0";
    config.inventory.target_dir = folder;
    config.inventory.version = "1.0.0";
    config::ManagedFiles files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        auto digest = installer::sha256_file(entry.path());
        if (!digest) bench::die("cannot hash " + entry.path().string());
        files.insert_or_assign(entry.path().lexically_relative(folder).generic_string(),
                               config::ManagedFile{*digest, entry.file_size()});
    }
    config.inventory.files = std::move(files);
    return config;
}

// A latest-release answer for the package, padded with further assets to `size` bytes.
std::string release_answer(const std::string& url, const std::string& digest, std::uint64_t package_size,
                           std::size_t size, const std::string& signature_url = {})
{
    std::string text = "{\"tag_name\": \"v2.0.0\", \"name\": \"2.0.0\", \"draft\": false, \"body\": \"- Faster.\\n\", "
                       "\"assets\": [{\"name\": \"extension.zip\", \"browser_download_url\": \"" +
                       url + "\", \"digest\": \"sha256:" + digest + "\", \"size\": " + std::to_string(package_size) +
                       ", \"content_type\": \"application/zip\"}";
    if (!signature_url.empty())
        text += ", {\"name\": \"extension.zip.minisig\", \"browser_download_url\": \"" + signature_url + "\"}";
    for (std::size_t i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += ", {\"url\": \"https://api.example.invalid/assets/" + n + "\", \"id\": " + n +
                ", \"name\": \"other-" + n + ".zip\", \"label\": null, \"content_type\": \"application/zip\", "
                "\"state\": \"uploaded\", \"size\": 123456, \"download_count\": 7, "
                "\"uploader\": {\"login\": \"someone\", \"id\": 1, \"type\": \"User\", \"site_admin\": false}, "
                "\"digest\": null, \"browser_download_url\": \"https://example.invalid/other-" + n + ".zip\"}";
    }
    return text + "]}";
}

struct Series {
    std::vector<double> wall, cpu, peak_mib;
    void add(const bench::ProcessCost& cost)
    {
        wall.push_back(cost.wall);
        cpu.push_back(cost.cpu);
        peak_mib.push_back(static_cast<double>(cost.peak_kib) / 1024);
    }
};

void print_series(const char* who, const Series& s)
{
    std::printf("  %-5s wall %s, cpu %s, peak RSS %s\n", who, bench::describe(bench::spread_of(s.wall)).c_str(),
                bench::describe(bench::spread_of(s.cpu)).c_str(),
                bench::describe(bench::spread_of(s.peak_mib), "MiB", 1, 1).c_str());
}

void print_ratio(const Series& ours, const Series& hand, const char* other = "hand", const char* mine = "ours")
{
    std::vector<double> per_round;
    for (std::size_t i = 0; i < ours.wall.size(); ++i) per_round.push_back(ours.wall[i] / hand.wall[i]);
    std::printf("  ratio %s/%s, wall: %.2f of the medians; per round %s; cpu: %.2f of the medians\n", mine, other,
                bench::spread_of(ours.wall).median / bench::spread_of(hand.wall).median,
                bench::describe(bench::spread_of(per_round), "", 1, 2).c_str(),
                bench::spread_of(ours.cpu).median / bench::spread_of(hand.cpu).median);
}

fs::path driver() { return bench::own_folder() / "veu_bench_update_job"; }

// The program's release query in a process of its own against curl -o, for a small answer
// (the fixed costs: start, TLS, roots) and one of 2 MiB.
void run_answer(const fs::path& root, int rounds)
{
    const fs::path work = root / "answer";
    fs::remove_all(work);
    fs::create_directories(work);
    for (const std::size_t size : {std::size_t{0}, std::size_t{2 * k_mib}}) {
        const fs::path answer = work / "release.json";
        write_file(answer, release_answer("https://127.0.0.1:1/extension.zip", std::string(64, '0'), 1, size));
        const bench::ServerProcess server(work / "ca.pem", {"/release.json=" + answer.string()});
        const std::string url = server.https_url("/release.json");
        Series ours, curl;
        for (int round = 0; round < rounds; ++round) {
            const auto run_ours = [&] {
                ours.add(bench::run_checked({driver().string(), "--endpoint", url, "--ca",
                                             (work / "ca.pem").string(), "--check-only"}));
            };
            const auto run_curl = [&] {
                curl.add(bench::run_checked({"curl", "-sf", "--cacert", (work / "ca.pem").string(), "-o",
                                             (work / "curl.out").string(), url}));
            };
            if (round % 2 == 0) { run_ours(); run_curl(); } else { run_curl(); run_ours(); }
        }
        std::printf("release answer of %ju bytes, %d rounds (ours: the release query with its decoding; curl -o):\n",
                    static_cast<std::uintmax_t>(fs::file_size(answer)), rounds);
        print_series("ours", ours);
        print_series("curl", curl);
        print_ratio(ours, curl, "curl");
    }
    fs::remove_all(work);
}

void run_case(const fs::path& root, const Case& c, int rounds)
{
    const fs::path work = root / c.name;
    fs::remove_all(work);
    fs::create_directories(work);
    write_tree(work / "v1", c, 1);
    write_tree(work / "v2", c, 2);
    shell("cd " + quoted(work / "v2") + " && zip -q -r -X ../extension.zip .");
    const fs::path package = work / "extension.zip";
    const auto digest = installer::sha256_file(package);
    if (!digest) bench::die("cannot hash the package");
    const fs::path install = work / "installed";
    const fs::path pristine_config = work / "config.json";
    {
        const auto text = config::encode_config(installed_config(work / "v1"));
        if (!text) bench::die("cannot encode the configuration");
        // The inventory is recorded for the installation's path, not for v1's.
        auto config = config::decode_config(*text);
        config->extension_dir = install;
        config->inventory.target_dir = install;
        write_file(pristine_config, *config::encode_config(*config));
    }

    // The publisher's side, as scripts/sign-release does it.
    const fs::path keys = work / "publisher.pub";
    shell("cd " + quoted(work) + " && minisign -G -W -f -p publisher.pub -s publisher.key >/dev/null && "
          "minisign -S -s publisher.key -m extension.zip -t 'version=v2.0.0 asset=extension.zip' >/dev/null");

    const fs::path answer = work / "release.json";
    const bench::ServerProcess server(work / "ca.pem",
                                      {"/release.json=" + answer.string(), "/extension.zip=" + package.string(),
                                       "/extension.zip.minisig=" + (work / "extension.zip.minisig").string()});
    const std::string package_url = server.https_url("/extension.zip");
    write_file(answer, release_answer(package_url, *digest, fs::file_size(package), 0,
                                      server.https_url("/extension.zip.minisig")));

    const fs::path data = work / "data";
    const fs::path temp = work / "temp";
    const fs::path report = work / "stages.txt";
    const bool on_disk = root.string().starts_with("/var/");
    const auto reset = [&] {
        fs::remove_all(install);
        fs::remove_all(data);
        fs::remove_all(temp);
        fs::copy(work / "v1", install, fs::copy_options::recursive);
        fs::create_directories(data);
        fs::create_directories(temp);
        fs::copy_file(pristine_config, data / "config.json");
        if (on_disk) bench::run_checked({"sync"});
    };
    const auto check_installed = [&](const char* who) {
        const auto manifest = config::read_manifest(install);
        if (!manifest || manifest->version != "2.0.0") bench::die(std::string(who) + " did not install version 2");
    };

    const std::string hand_script =
        "set -e; t=$(mktemp -d " + quoted(temp / "hand.XXXXXX") + "); curl -sf --cacert " + quoted(work / "ca.pem") +
        " -o \"$t/release.json\" " + server.https_url("/release.json") + "; curl -sf --cacert " +
        quoted(work / "ca.pem") + " -o \"$t/extension.zip\" " + package_url + "; echo \"" + *digest +
        "  $t/extension.zip\" | sha256sum -c --quiet; unzip -q \"$t/extension.zip\" -d \"$t/staged\"; cp -r "
        "\"$t/staged/.\" " + quoted(install) + "/; rm -rf \"$t\"";

    Series ours, hand, with_signature;
    std::map<std::string, std::vector<double>> stages;
    const auto driver_args = [&](bool with_keys) {
        std::vector<std::string> args{driver().string(), "--endpoint", server.https_url("/release.json"), "--ca",
                                      (work / "ca.pem").string(), "--data", data.string(), "--folder",
                                      install.string(), "--temp", temp.string(), "--report", report.string()};
        if (with_keys) args.insert(args.end(), {"--publisher-keys", keys.string()});
        return args;
    };
    for (int round = 0; round < rounds; ++round) {
        const auto run_ours = [&] {
            reset();
            ours.add(bench::run_checked(driver_args(false)));
            check_installed("ours");
            std::ifstream in(report);
            std::string name;
            double seconds = 0;
            while (in >> name >> seconds) stages[name].push_back(seconds);
        };
        const auto run_signed = [&] {
            reset();
            with_signature.add(bench::run_checked(driver_args(true)));
            check_installed("signed");
            std::ifstream in(report);
            std::string name;
            double seconds = 0;
            while (in >> name >> seconds) stages["signed " + name].push_back(seconds);
        };
        const auto run_hand = [&] {
            reset();
            hand.add(bench::run_checked({"bash", "-c", hand_script}));
            check_installed("hand");
        };
        if (round % 2 == 0) { run_ours(); run_signed(); run_hand(); } else { run_hand(); run_signed(); run_ours(); }
    }

    std::printf("%s: %zu files, %.1f MiB, every %zu. file changed, package %.1f MiB, %d rounds, %s\n", c.name.c_str(),
                c.files + 1, static_cast<double>(c.bytes) / k_mib, c.change_every,
                static_cast<double>(fs::file_size(package)) / k_mib, rounds, root.c_str());
    print_series("ours", ours);
    print_series("signed", with_signature);
    print_series("hand", hand);
    print_ratio(ours, hand);
    print_ratio(with_signature, ours, "unsigned", "signed");
    std::printf("  ours by stage, ms:");
    for (const char* name : {"config", "check", "download", "digest", "extract", "install", "save", "total"})
        if (stages.contains(name))
            std::printf(" %s %s", name, bench::describe(bench::spread_of(stages[name]), "", 1000, 0).c_str());
    std::printf("\n  signed by stage, ms:");
    for (const char* name : {"config", "check", "download", "digest", "extract", "install", "save", "total"})
        if (stages.contains(std::string("signed ") + name))
            std::printf(" %s %s", name,
                        bench::describe(bench::spread_of(stages[std::string("signed ") + name]), "", 1000, 0).c_str());
    std::printf("\n");
    std::fflush(stdout);
    fs::remove_all(work);
}

bool is_tmpfs(const fs::path& path)
{
    struct statfs info{};
    return statfs(path.c_str(), &info) == 0 && info.f_type == 0x01021994; // TMPFS_MAGIC
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::string where = "both";
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::stoi(argv[++i]);
        else if (std::strcmp(argv[i], "--where") == 0 && i + 1 < argc) where = argv[++i];
        else wanted.emplace_back(argv[i]);
    }
    std::vector<fs::path> roots;
    if (where != "disk") {
        if (!is_tmpfs("/dev/shm")) bench::die("/dev/shm is not a tmpfs here");
        roots.push_back("/dev/shm");
    }
    if (where != "tmpfs") {
        if (is_tmpfs("/var/tmp")) bench::die("/var/tmp is a tmpfs here, not a disk");
        roots.push_back("/var/tmp");
    }
    const auto selected = [&](const std::string& name) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    };

    std::printf("load average at start: %s\n", bench::load_average().c_str());
    for (const fs::path& place : roots) {
        // A folder of this run's own, so that two runs at once do not share their files.
        std::string name = (place / "veu-update-bench-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) bench::die("cannot make a folder in " + place.string());
        const fs::path root = name;
        // The answer does not touch the folders: once is enough.
        if (selected("answer") && place == roots.front()) run_answer(root, rounds);
        for (const Case& c : k_cases)
            if (selected(c.name)) run_case(root, c, rounds);
        fs::remove_all(root);
    }
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    return 0;
}
