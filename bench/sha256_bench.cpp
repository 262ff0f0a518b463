// sha256_file against sha256sum on the same 1 GiB file from the page cache, each as a
// process of its own, in alternating rounds.
//
//   veu_bench_sha256 [--rounds N]
//   veu_bench_sha256 hash FILE     prints the file's digest as sha256_file computes it
#include "bench_support.hpp"

#include "installer/update_job.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hash") == 0) {
        const auto digest = installer::sha256_file(argv[2]);
        if (!digest) bench::die(core::failure_text(digest.error()));
        std::printf("%s\n", digest->c_str());
        return 0;
    }
    int rounds = 5;
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::stoi(argv[2]);

    const auto folder = std::filesystem::temp_directory_path() / "veu-sha256-bench";
    std::filesystem::create_directories(folder);
    const auto file = folder / "data.bin";
    {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 1024; ++i) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    std::printf("load average at start: %s\n", bench::load_average().c_str());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto ours = [&] { return bench::run_checked({self, "hash", file.string()}, (folder / "ours.txt").string()); };
    const auto theirs = [&] {
        return bench::run_checked({"sha256sum", file.string()}, (folder / "theirs.txt").string());
    };
    // Once each first, so that both read from the page cache.
    ours();
    theirs();
    std::vector<double> ours_wall, theirs_wall, ratio;
    for (int round = 0; round < rounds; ++round) {
        bench::ProcessCost a, b;
        if (round % 2 == 0) {
            a = ours();
            b = theirs();
        } else {
            b = theirs();
            a = ours();
        }
        ours_wall.push_back(a.wall);
        theirs_wall.push_back(b.wall);
        ratio.push_back(a.wall / b.wall);
    }
    std::ifstream ours_out(folder / "ours.txt"), theirs_out(folder / "theirs.txt");
    std::string ours_digest, theirs_digest;
    ours_out >> ours_digest;
    theirs_out >> theirs_digest;
    const auto o = bench::spread_of(ours_wall);
    const auto t = bench::spread_of(theirs_wall);
    std::printf("sha256 of 1 GiB, %d rounds, each a process of its own:\n", rounds);
    std::printf("  ours       %s (%.0f MiB/s)\n", bench::describe(o).c_str(), 1024 / o.median);
    std::printf("  sha256sum  %s (%.0f MiB/s)\n", bench::describe(t).c_str(), 1024 / t.median);
    std::printf("  ratio ours/sha256sum, wall: %.2f of the medians; per round %s\n", o.median / t.median,
                bench::describe(bench::spread_of(ratio), "", 1, 2).c_str());
    std::printf("  digests %s\n", ours_digest == theirs_digest ? "agree" : "DIFFER");
    std::printf("load average at end: %s\n", bench::load_average().c_str());
    std::filesystem::remove_all(folder);
}
