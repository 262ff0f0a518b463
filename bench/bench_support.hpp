#pragma once

// Small helpers shared by the benchmarks: wall-clock timing, running a command, and the
// process's peak resident memory. Linux only, like the benchmarks themselves.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace bench {

template <typename F>
double seconds_of(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command and returns its wall time; aborts the benchmark if it fails.
inline double seconds_of_command(const std::string& command)
{
    return seconds_of([&] {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "command failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
}

// Peak resident set size of this process so far, in KiB.
inline long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace bench
