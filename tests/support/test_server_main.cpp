// Runs a TestServer for test binaries that cannot host one themselves, such as the Windows
// build under wine.
//
//   veu_test_server CA_FILE [TARGET=FILE...]
//
// Writes the CA certificate to CA_FILE, prints
// "127.0.0.1 <plain> <tls> <wrong_host> <unknown_ca> <proxy>", and serves until standard
// input ends or SIGTERM/SIGINT arrives. Keep its standard input open while it is needed.
// Each TARGET=FILE serves FILE at the request target TARGET (see TestServer::publish_file).

#include "support/test_server.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace {

void wait_for_stop(int signals)
{
    std::array<pollfd, 2> fds{{{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}}};
    std::array<char, 4096> discard{};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0) return;
        if (fds[0].revents != 0) {
            ssize_t got = ::read(STDIN_FILENO, discard.data(), discard.size());
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

int run(const char* ca_file, std::span<char*> published, int signals)
{
    test_support::TestServer server;
    const auto& address = server.address();
    for (const std::string_view argument : published) {
        const auto equals = argument.find('=');
        if (equals == std::string_view::npos || !argument.starts_with('/')) {
            std::fprintf(stderr, "veu_test_server: not TARGET=FILE: %.*s\n", static_cast<int>(argument.size()),
                         argument.data());
            return 2;
        }
        server.publish_file(std::string(argument.substr(0, equals)), std::string(argument.substr(equals + 1)));
    }

    std::ofstream ca(ca_file, std::ios::binary | std::ios::trunc);
    ca << address.ca_pem;
    ca.close();
    if (!ca) {
        std::fprintf(stderr, "veu_test_server: cannot write %s\n", ca_file);
        return 1;
    }

    std::printf("%s %u %u %u %u %u\n", address.host.c_str(), unsigned{address.plain_port},
                unsigned{address.tls_port}, unsigned{address.wrong_host_port},
                unsigned{address.unknown_ca_port}, unsigned{address.proxy_port});
    std::fflush(stdout);

    wait_for_stop(signals);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: veu_test_server CA_FILE [TARGET=FILE...]\n");
        return 2;
    }

    // Blocked before any thread exists, so that every thread inherits the mask and the
    // signals arrive only through the signalfd.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    int signals = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("veu_test_server: signalfd");
        return 1;
    }

    int status = 1;
    try {
        status = run(argv[1], std::span(argv + 2, static_cast<std::size_t>(argc - 2)), signals);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veu_test_server: %s\n", error.what());
    }
    ::close(signals);
    return status;
}
