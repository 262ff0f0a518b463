#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

// Where a running TestServer listens. All ports are on 127.0.0.1.
struct ServerAddress {
    std::string host = "127.0.0.1";
    std::uint16_t plain_port = 0;
    // Certificate for localhost, 127.0.0.1 and DNS:proxied.invalid, issued by ca_pem.
    std::uint16_t tls_port = 0;
    // Certificate only for DNS:wrong.invalid, issued by ca_pem.
    std::uint16_t wrong_host_port = 0;
    // Certificate for localhost and 127.0.0.1, issued by a CA that nobody is given.
    std::uint16_t unknown_ca_port = 0;
    // HTTP proxy for CONNECT and absolute-form requests. It always connects to 127.0.0.1,
    // whatever the host name, so a name that does not resolve proves the proxy was used.
    std::uint16_t proxy_port = 0;
    std::string ca_pem;
};

// HTTP and HTTPS servers and a proxy on the loopback interface, with fresh keys and
// certificates for each instance. Every response closes its connection.
//
// Routes, the same on the plain and the TLS ports:
//   GET /respond?status=N&reason=TEXT&header=Name:Value&body=TEXT|size=N
//                &length=none|close|N&stall_head_ms=M&stall_after=K&stall_ms=M
//                &trickle_ms=M&redirect=URL
//       Values are percent-decoded ('+' stays '+'); header= repeats. size=N streams N bytes
//       of pattern_byte(), or fewer once the client hangs up, so a huge N stands for an
//       endless body. length=none is chunked, close ends the body by closing, N sends
//       that Content-Length whatever the body. trickle_ms= sends the body one byte at a
//       time, each after that pause. Stalls are capped at 60 s and end early when the
//       server stops, as does a trickle. redirect= answers 302 and ignores the rest.
//       An unknown parameter or a bad number answers 400, so typos fail loudly.
//   GET /echo    the request head as received, up to and including the blank line
//   GET /ca.pem  ca_pem
//   GET a target given to publish_file()   that file's content as it is when asked
//   otherwise    404
class TestServer {
public:
    TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    // Cuts every open connection, stalled or not, and joins all threads.
    ~TestServer();

    [[nodiscard]] const ServerAddress& address() const;

    // Serves `file` at `target` (the whole request target, "/release.json" say), read
    // afresh for every request, with its length. Safe while requests are served.
    void publish_file(std::string target, std::filesystem::path file);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The byte at offset i of a size= body. Inline, because tests built for Windows use it
// without the server, which runs natively there.
[[nodiscard]] inline char pattern_byte(std::uint64_t offset) { return static_cast<char>(offset % 251); }

} // namespace test_support
