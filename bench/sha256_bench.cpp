// sha256_file against sha256sum on the same 1 GiB file.
#include "bench_support.hpp"

#include "installer/update_job.hpp"

#include <filesystem>
#include <fstream>
#include <vector>

int main()
{
    const auto file = std::filesystem::temp_directory_path() / "veu-sha256-bench.bin";
    {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 1024; ++i) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Read once so both run from the page cache.
    bench::seconds_of_command("cat " + file.string() + " > /dev/null");

    std::string digest;
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, bench::seconds_of([&] { digest = installer::sha256_file(file).value(); }));
        theirs = std::min(theirs, bench::seconds_of_command("sha256sum " + file.string() + " > /dev/null"));
    }
    std::printf("sha256 of 1 GiB: ours %.3f s (%.0f MiB/s), sha256sum %.3f s (%.0f MiB/s), speed ratio %.2f\n", ours,
                1024 / ours, theirs, 1024 / theirs, theirs / ours);
    std::printf("digest %s\n", digest.c_str());
    std::filesystem::remove(file);
}
