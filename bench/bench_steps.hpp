#pragma once

// Small pieces shared by the benches that time steps inside their own process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_steps {

using Clock = std::chrono::steady_clock;

// Ends the bench with a message when a step it depends on failed.
inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `command` through the shell and returns its wall time; a failure ends the bench.
inline double run_command(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds_since(start);
}

} // namespace bench_steps
