#pragma once

// Small helpers shared by the benchmarks: timing whole processes, alternating rounds,
// medians with their spread, the loopback test server as a process of its own, and the
// process's peak resident memory. Linux only, like the benchmarks themselves.
//
// How the benchmarks measure: what is compared runs as whole processes (started directly,
// never through a shell of their own), in alternating order round after round, and each
// figure is given as the median with the smallest and largest value. The server runs in a
// process of its own, outside what is measured. The load average goes with the figures,
// since the machine is shared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

template <typename F>
double seconds_of(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command and returns its wall time; aborts the benchmark if it fails. Kept
// for the benches that still time a command in-process; run_process is the better measure.
inline double seconds_of_command(const std::string& command)
{
    return seconds_of([&] {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "command failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
}

[[noreturn]] inline void die(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

// Peak resident set size of this process so far, in KiB.
inline long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What one finished process cost.
struct ProcessCost {
    double wall = 0;    // seconds, from fork to its end
    double cpu = 0;     // user + system seconds of the process and its waited-for children
    long peak_kib = 0;  // the largest resident set among them
    int status = 0;     // as from waitpid
};

inline double seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs `argv` (argv[0] found on PATH) with standard output to `out_file` (or /dev/null when
// empty) and waits for it. The standard error stays the benchmark's.
inline ProcessCost run_process(const std::vector<std::string>& argv, const std::string& out_file = {})
{
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) die("fork failed");
    if (child == 0) {
        const int out = ::open(out_file.empty() ? "/dev/null" : out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) ::dup2(out, STDOUT_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    ProcessCost cost;
    rusage usage{};
    if (wait4(child, &cost.status, 0, &usage) != child) die("wait4 failed");
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.peak_kib = usage.ru_maxrss;
    return cost;
}

inline ProcessCost run_checked(const std::vector<std::string>& argv, const std::string& out_file = {})
{
    const ProcessCost cost = run_process(argv, out_file);
    if (!WIFEXITED(cost.status) || WEXITSTATUS(cost.status) != 0) {
        std::string command;
        for (const std::string& arg : argv) command += arg + ' ';
        die("failed (status " + std::to_string(cost.status) + "): " + command);
    }
    return cost;
}

// Median, smallest and largest of a series.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread_of(std::vector<double> values)
{
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "0.123 s (0.110-0.140)", or with another unit and scale.
inline std::string describe(const Spread& s, const char* unit = "s", double scale = 1, int decimals = 3)
{
    char text[128];
    std::snprintf(text, sizeof text, "%.*f %s (%.*f-%.*f)", decimals, s.median * scale, unit, decimals,
                  s.min * scale, decimals, s.max * scale);
    return text;
}

inline std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The folder of this benchmark's executable; the build's other programs are found from it.
inline std::filesystem::path own_folder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The loopback test server (veu_test_server) as a child process, serving until this object
// goes. `published` are "TARGET=FILE" pairs.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& ca_file, const std::vector<std::string>& published = {})
    {
        const std::string program = (own_folder() / "../tests/support/veu_test_server").lexically_normal();
        std::vector<std::string> argv{program, ca_file.string()};
        argv.insert(argv.end(), published.begin(), published.end());
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);

        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) die("pipe failed");
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ < 0) die("fork failed");
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[1]);
            close(from_child[0]);
            execv(args[0], args.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        stdin_ = to_child[1];
        // "127.0.0.1 <plain> <tls> <wrong_host> <unknown_ca> <proxy>"
        std::string line;
        char c = 0;
        while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
        close(from_child[0]);
        std::istringstream fields(line);
        std::string host;
        fields >> host >> plain_port_ >> tls_port_;
        if (tls_port_ == 0) die("the test server did not start (" + program + ")");
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess()
    {
        close(stdin_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    [[nodiscard]] std::string https_url(const std::string& target) const
    {
        return "https://127.0.0.1:" + std::to_string(tls_port_) + target;
    }
    [[nodiscard]] std::string http_url(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(plain_port_) + target;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    unsigned plain_port_ = 0;
    unsigned tls_port_ = 0;
};

} // namespace bench
