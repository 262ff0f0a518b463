// The fonts' share of the start: baking the atlas from the system's font files against
// taking it from the cache file, and the memory each leaves in use. Each way runs in a
// process of its own (this program starts itself again), alternated, several times;
// medians and min–max are printed. Nothing is asserted.
//
// Usage: veu_bench_fonts [runs] [language code, "en" unless given: the atlas holds its glyphs]
#include "bench_support.hpp"
#include "theme/theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

// Heap bytes in use by this process, from glibc's own count.
double heap_mib()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// One installation in this process; prints "origin wall_ms cpu_ms heap_mib peak_rss_mib width
// height".
int measure(const std::filesystem::path& cache, i18n::Language language)
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    const double before = heap_mib();
    theme::AtlasOrigin origin{};
    const auto cpu_ms = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    const double cpu_before = cpu_ms();
    const double seconds =
        bench::seconds_of([&] { origin = theme::install_fonts(io, language, cache); });
    const double cpu = cpu_ms() - cpu_before;
    // What the renderer takes before the shell drops the atlas's pixels.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    io.Fonts->ClearTexData();
    std::printf("%s %.1f %.1f %.1f %.1f %d %d\n", origin == theme::AtlasOrigin::Cached ? "cached" : "baked",
                seconds * 1000.0, cpu, heap_mib() - before, static_cast<double>(bench::peak_rss_kib()) / 1024.0, width,
                height);
    return 0;
}

struct Figures {
    std::vector<double> ms, cpu, heap, peak;
    int width = 0, height = 0;
};

void add_run(const std::string& command, Figures& figures)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) std::exit(1);
    char kind[16] = {};
    double ms = 0, cpu = 0, heap = 0, peak = 0;
    if (std::fscanf(pipe, "%15s %lf %lf %lf %lf %d %d", kind, &ms, &cpu, &heap, &peak, &figures.width,
                    &figures.height) != 7)
        std::exit(1);
    pclose(pipe);
    figures.ms.push_back(ms);
    figures.cpu.push_back(cpu);
    figures.heap.push_back(heap);
    figures.peak.push_back(peak);
}

void print(const char* name, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-38s median %7.1f %s (%.1f–%.1f)\n", name, values[values.size() / 2], unit, values.front(),
                values.back());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--measure")
        return measure(argv[3], i18n::language_from_code(argv[2]).value_or(i18n::Language::En));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string code = argc > 2 ? argv[2] : "en";
    const auto language = i18n::language_from_code(code);
    if (!language) {
        std::fprintf(stderr, "unknown language code: %s\n", code.c_str());
        return 2;
    }
    const auto dir = std::filesystem::temp_directory_path() / "veu-fonts-bench";
    std::filesystem::create_directories(dir);
    const auto cache = dir / "font-atlas.cache";
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    Figures baked, cached;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(cache);
        add_run(self + " --measure " + code + " " + cache.string(), baked);
        add_run(self + " --measure " + code + " " + cache.string(), cached);
    }
    std::printf("== install_fonts, the system's fonts, language %s, scale 1, %d runs of each, alternated\n",
                code.c_str(), runs);
    std::printf("load average: %.2f\n", [] { double load[1] = {0}; return getloadavg(load, 1) == 1 ? load[0] : -1.0; }());
    std::printf("atlas %d × %d (8-bit), cache file %.1f MiB\n", baked.width, baked.height,
                static_cast<double>(std::filesystem::file_size(cache)) / (1024.0 * 1024.0));
    print("baked from the font files, wall", baked.ms, "ms");
    print("baked from the font files, CPU", baked.cpu, "ms");
    print("taken from the cache file, wall", cached.ms, "ms");
    print("taken from the cache file, CPU", cached.cpu, "ms");
    print("heap left in use, baked", baked.heap, "MiB");
    print("heap left in use, cached", cached.heap, "MiB");
    print("peak resident memory, baked", baked.peak, "MiB");
    print("peak resident memory, cached", cached.peak, "MiB");
    std::filesystem::remove_all(dir);
    return 0;
}
