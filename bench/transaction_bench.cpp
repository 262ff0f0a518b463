// The whole update of a 1,500-file, 40 MiB package over an installation of the previous
// one: extraction, then the install transaction with its journal, backups and snapshots,
// then the journal's removal that follows the configuration save. Prints the best of
// several rounds, and the same update with the transaction's flushes to disk skipped.
// Built with VEU_BENCH_WITHOUT_JOURNAL it measures a transaction that has no journal (for
// a figure from before the journal existed, build it against that code).
#include "bench_support.hpp"

#include "installer/extract.hpp"
#include "installer/install_transaction.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// `count` files totalling about `bytes`: two thirds text that compresses, one third random.
// Every file's content depends on `seed`, so each version changes every file.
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
                content[j] = "function update(version) { return version + 1; }\n"[(j + i + seed) % 50];
        } else {
            for (char& c : content) c = static_cast<char>(random());
        }
        std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
}

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

installer::ExtractedPackage extract(const fs::path& zip, const fs::path& job)
{
    auto package = installer::extract_package(zip, job, "1.0.0");
    if (!package) std::fprintf(stderr, "%s\n", core::failure_text(package.error()).c_str());
    require(package.has_value(), "extraction");
    return std::move(*package);
}

#ifndef VEU_BENCH_WITHOUT_JOURNAL
// The transaction without its flushes to disk.
class NoFlush final : public installer::FileSystem {
public:
    core::Result<> flush(std::span<const fs::path>) override { return {}; }
};
#endif

// One whole update over a fresh installation of v1; its time in seconds.
double one_update(const fs::path& work, installer::FileSystem& files)
{
    fs::remove_all(work / "ext");
    fs::remove_all(work / "data");
    fs::remove_all(work / "job1");
    fs::remove_all(work / "job");
    const fs::path backups = work / "data" / "backups";
    const auto v1 = extract(work / "v1.zip", work / "job1");
    const auto first = installer::install_package(v1, work / "ext", backups, {});
    require(first.has_value(), "first install");
#ifndef VEU_BENCH_WITHOUT_JOURNAL
    installer::finish_transaction(*first->journal);
#endif
    return bench::seconds_of([&] {
        const auto v2 = extract(work / "v2.zip", work / "job");
        const auto updated = installer::install_package(v2, work / "ext", backups, first->inventory, files);
        require(updated.has_value(), "update");
#ifndef VEU_BENCH_WITHOUT_JOURNAL
        installer::finish_transaction(*updated->journal, files);
#endif
    });
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const fs::path work = fs::temp_directory_path() / "veu-transaction-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string w = work.string();
    make_tree(work / "src-v1", 1500, 40ull << 20, 1);
    make_tree(work / "src-v2", 1500, 40ull << 20, 2);
    bench::seconds_of_command("cd " + w + "/src-v1 && zip -q -r " + w + "/v1.zip .");
    bench::seconds_of_command("cd " + w + "/src-v2 && zip -q -r " + w + "/v2.zip .");

    double flushed = 1e9;
#ifndef VEU_BENCH_WITHOUT_JOURNAL
    NoFlush no_flush;
    double unflushed = 1e9;
#endif
    for (int round = 0; round < rounds; ++round) {
        flushed = std::min(flushed, one_update(work, installer::real_file_system()));
#ifndef VEU_BENCH_WITHOUT_JOURNAL
        unflushed = std::min(unflushed, one_update(work, no_flush));
#endif
    }
#ifndef VEU_BENCH_WITHOUT_JOURNAL
    std::printf("whole update, 1500 files / 40 MiB, best of %d: with the journal %.3f s; with its flushes skipped "
                "%.3f s (flushes cost %.0f%%)\n",
                rounds, flushed, unflushed, (flushed / unflushed - 1) * 100);
#else
    std::printf("whole update, 1500 files / 40 MiB, best of %d: without a journal %.3f s\n", rounds, flushed);
#endif
    fs::remove_all(work);
}
