// The fonts' share of the start: baking the atlas from the system's font files, and the
// memory it leaves in use. Each bake runs in a process of its own (this program starts
// itself again), several times; medians and min–max are printed. Nothing is asserted.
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

// One installation in this process; prints "wall_ms cpu_ms heap_mib peak_rss_mib width height".
int measure(i18n::Language language)
{
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    const double before = heap_mib();
    const auto cpu_ms = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    const double cpu_before = cpu_ms();
    const double seconds = bench::seconds_of([&] { theme::install_fonts(io, language); });
    const double cpu = cpu_ms() - cpu_before;
    // The 32-bit copy the renderer's backend uploads, before the shell drops the atlas's pixels.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->ClearTexData();
    std::printf("%.1f %.1f %.1f %.1f %d %d\n", seconds * 1000.0, cpu, heap_mib() - before,
                static_cast<double>(bench::peak_rss_kib()) / 1024.0, width, height);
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
    double ms = 0, cpu = 0, heap = 0, peak = 0;
    if (std::fscanf(pipe, "%lf %lf %lf %lf %d %d", &ms, &cpu, &heap, &peak, &figures.width, &figures.height) != 6)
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
    if (argc == 3 && std::string(argv[1]) == "--measure")
        return measure(i18n::language_from_code(argv[2]).value_or(i18n::Language::En));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string code = argc > 2 ? argv[2] : "en";
    if (!i18n::language_from_code(code)) {
        std::fprintf(stderr, "unknown language code: %s\n", code.c_str());
        return 2;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    Figures baked;
    for (int i = 0; i < runs; ++i) add_run(self + " --measure " + code, baked);
    std::printf("== install_fonts, the system's fonts, language %s, scale 1, %d runs\n", code.c_str(), runs);
    std::printf("load average: %.2f\n", [] { double load[1] = {0}; return getloadavg(load, 1) == 1 ? load[0] : -1.0; }());
    std::printf("atlas %d × %d\n", baked.width, baked.height);
    print("baked from the font files, wall", baked.ms, "ms");
    print("baked from the font files, CPU", baked.cpu, "ms");
    print("heap left in use", baked.heap, "MiB");
    print("peak resident memory", baked.peak, "MiB");
    return 0;
}
