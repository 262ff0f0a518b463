// Extraction and the install transaction against unzip, bsdtar and cp -r on the same
// package, and extraction's memory as the package grows.
#include "bench_support.hpp"

#include "installer/extract.hpp"
#include "installer/install_transaction.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

// `count` files totalling about `bytes`: two thirds text that compresses, one third random.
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

} // namespace

int main()
{
    const fs::path work = fs::temp_directory_path() / "veu-extract-bench";
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string w = work.string();

    make_tree(work / "src-v1", 1500, 40ull << 20, 1);
    make_tree(work / "src-v2", 1500, 40ull << 20, 2);
    bench::seconds_of_command("cd " + w + "/src-v1 && zip -q -r " + w + "/v1.zip .");
    bench::seconds_of_command("cd " + w + "/src-v2 && zip -q -r " + w + "/v2.zip .");

    double ours = 1e9, unzip = 1e9, bsdtar = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(work / "job");
        ours = std::min(ours, bench::seconds_of([&] { extract(work / "v2.zip", work / "job"); }));
        fs::remove_all(work / "unzip");
        unzip = std::min(unzip, bench::seconds_of_command("unzip -q " + w + "/v2.zip -d " + w + "/unzip"));
        fs::remove_all(work / "bsdtar");
        fs::create_directories(work / "bsdtar");
        bsdtar = std::min(bsdtar, bench::seconds_of_command("cd " + w + "/bsdtar && bsdtar -xf " + w + "/v2.zip"));
    }
    std::printf("extract 1500 files / 40 MiB: ours %.3f s, unzip -q %.3f s (ours/unzip %.2f), bsdtar -xf %.3f s "
                "(ours/bsdtar %.2f)\n",
                ours, unzip, ours / unzip, bsdtar, ours / bsdtar);

    // An update over an existing installation of v1, against unzip + cp -r of the same.
    double install = 1e9, update = 1e9, copy = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(work / "ext");
        fs::remove_all(work / "backups");
        fs::remove_all(work / "job1");
        const auto v1 = extract(work / "v1.zip", work / "job1");
        const auto first = installer::install_package(v1, work / "ext", work / "backups", {});
        require(first.has_value(), "first install");
        fs::remove_all(work / "job");
        installer::ExtractedPackage v2;
        const double extracting = bench::seconds_of([&] { v2 = extract(work / "v2.zip", work / "job"); });
        const double installing = bench::seconds_of([&] {
            require(installer::install_package(v2, work / "ext", work / "backups", first->inventory).has_value(),
                    "update");
        });
        install = std::min(install, installing);
        update = std::min(update, extracting + installing);
        fs::remove_all(work / "copy");
        bench::seconds_of_command("cp -r " + w + "/src-v1 " + w + "/copy");
        fs::remove_all(work / "unzip");
        const double unzipping = bench::seconds_of_command("unzip -q " + w + "/v2.zip -d " + w + "/unzip");
        const double copying = bench::seconds_of_command("cp -r " + w + "/unzip/. " + w + "/copy");
        copy = std::min(copy, unzipping + copying);
    }
    std::printf("install over 1.0.0: %.3f s; whole update (extract + install) %.3f s, unzip + cp -r %.3f s "
                "(ratio %.2f)\n",
                install, update, copy, update / copy);

    // Memory: a 5 MiB package first, then a 500 MiB one, in the same process.
    make_tree(work / "small", 50, 5ull << 20, 3);
    make_tree(work / "large", 500, 500ull << 20, 4);
    bench::seconds_of_command("cd " + w + "/small && zip -q -r " + w + "/small.zip .");
    bench::seconds_of_command("cd " + w + "/large && zip -q -r " + w + "/large.zip .");
    const long start = bench::peak_rss_kib();
    fs::remove_all(work / "job");
    extract(work / "small.zip", work / "job");
    const long after_small = bench::peak_rss_kib();
    fs::remove_all(work / "job");
    extract(work / "large.zip", work / "job");
    const long after_large = bench::peak_rss_kib();
    std::printf("peak RSS: start %ld KiB, after 5 MiB package %ld KiB, after 500 MiB package %ld KiB (growth %+ld KiB)\n",
                start, after_small, after_large, after_large - after_small);
    fs::remove_all(work);
}
