/*
 * Runs an HTTP/1.1 server on loopback ports for tests, with plain, TLS, wrong-host, unknown-CA and
 * proxy listeners. Construction makes fresh keys and certificates, opens the listeners and starts
 * an acceptor thread, which hands accepted connections to threads of their own. An HTTP connection
 * carries one request: its head is read, answered by path, and the connection is closed; the proxy
 * forwards instead. One mutex guards the stop flag, the connection list with its descriptors, and
 * the published files. Stopping must end the acceptor first, then shut down the sockets, then join
 * the connection threads.
 */
#include "support/test_server.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

namespace {

// Buffer size for files and relaying, and the longest slice of the generated pattern sent at once.
constexpr std::size_t write_block = 64 * 1024;
// Checked only after a read that did not complete the head, so a head may pass this by up to one
// read buffer.
constexpr std::size_t max_head = 1024 * 1024;
// Caps a single pause, not their sum: trickle_ms pauses before each byte, so a whole response can
// take far longer.
constexpr std::uint64_t max_stall_ms = 60'000;
constexpr auto linger_time = std::chrono::seconds(2);

// ---- Keys and certificates ----

struct OpensslDelete {
    // One deleter type with an overload per OpenSSL type lets Owned pick the right free function
    // at compile time.
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
};
// unique_ptr skips the deleter for null, so a result can be wrapped first and checked afterwards.
template <typename T>
using Owned = std::unique_ptr<T, OpensslDelete>;

// Throws with `what` and the oldest queued OpenSSL error, if there is one. The rest of this
// thread's queue is cleared so that stale entries are not blamed for a later failure.
void check(bool ok, std::string what)
{
    if (ok) return;
    if (unsigned long code = ERR_get_error(); code != 0) {
        std::array<char, 256> text{};
        ERR_error_string_n(code, text.data(), text.size());
        what += ": ";
        what += text.data();
    }
    ERR_clear_error();
    throw std::runtime_error("test server: " + what);
}

// An issuer needs both parts: the certificate for its name and key identifier, the key for
// signing.
struct Identity {
    Owned<EVP_PKEY> key;
    Owned<X509> cert;
};

// Builds the extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE".
// X509_add_ext stores a copy, so the one made here is still ours to free; -1 appends it.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1,
          std::string("certificate extension ") + value);
}

// The first -1 makes OpenSSL measure the zero-terminated value, the second appends the entry, so
// the order of calls is the order in the name.
void add_name_entry(X509_NAME* name, const char* field, const char* value)
{
    check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(value), -1, -1,
                                     0) == 1,
          "certificate name");
}

// Without an issuer: a self-signed CA. With one: a server certificate for alt_names.
// The extensions are what strict verifiers (OpenSSL's X509_STRICT, Schannel) insist on.
Identity make_identity(const char* common_name, const Identity* issuer, const char* alt_names)
{
    Identity made{Owned<EVP_PKEY>(EVP_RSA_gen(2048)), Owned<X509>(X509_new())};
    check(made.key != nullptr && made.cert != nullptr, "key generation");
    X509* cert = made.cert.get();
    check(X509_set_version(cert, X509_VERSION_3) == 1, "certificate version");

    // Certificates from separate runs share their names, so a random serial keeps them from
    // clashing on issuer and serial. 127 bits fit in 16 bytes and stay positive.
    Owned<BIGNUM> serial(BN_new());
    check(serial != nullptr &&
              BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr,
          "certificate serial");
    // Backdated so that a clock a little behind ours still accepts them.
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600) != nullptr,
          "certificate validity");
    // Must come before the "hash" key identifiers below, which are computed from this key.
    check(X509_set_pubkey(cert, made.key.get()) == 1, "certificate key");

    X509_NAME* name = X509_get_subject_name(cert);
    add_name_entry(name, "O", "veu tests");
    add_name_entry(name, "CN", common_name);
    // A CA is its own issuer, so its subject has to be filled in before it is copied as the issuer
    // name.
    X509* issuer_cert = issuer != nullptr ? issuer->cert.get() : cert;
    check(X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert)) == 1,
          "certificate issuer");

    // Gives the extension builder both certificates: "hash" reads the subject's key,
    // "keyid:always" the issuer's key identifier. A CA therefore needs its own identifier before
    // it can issue anything.
    X509V3_CTX ctx{};
    X509V3_set_ctx(&ctx, issuer_cert, cert, nullptr, nullptr, 0);
    if (issuer == nullptr) {
        add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
        add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
        add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
        add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
        add_extension(cert, &ctx, NID_subject_alt_name, alt_names);
    }

    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would invalidate it.
    EVP_PKEY* signer = issuer != nullptr ? issuer->key.get() : made.key.get();
    check(X509_sign(cert, signer, EVP_sha256()) > 0, "certificate signature");
    return made;
}

std::string to_pem(X509* cert)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM encoding");
    // The memory BIO keeps ownership of these bytes, so they are copied into the returned string
    // before it is freed.
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return {data, static_cast<std::size_t>(size)};
}

// The context takes its own references to the certificate and key, so `server` may be destroyed
// afterwards. Only the server certificate is loaded; the client has to know the CA already.
Owned<SSL_CTX> make_tls_context(const Identity& server)
{
    Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()));
    check(ctx != nullptr, "TLS context");
    check(SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) == 1 &&
              SSL_CTX_use_certificate(ctx.get(), server.cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx.get(), server.key.get()) == 1 &&
              SSL_CTX_check_private_key(ctx.get()) == 1,
          "TLS context setup");
    return ctx;
}

// ---- Sockets ----

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        // Without this check a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // -1 means nothing to close; a move leaves it behind so that only one object closes the
    // descriptor.
    int fd_ = -1;
};

// Call it straight after the failing call, before anything else can overwrite errno.
[[noreturn]] void throw_errno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), std::string("test server: ") + what);
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds to port 0, so the kernel picks a free port, which getsockname then reports into `port`.
// The listener is non-blocking: if a client vanishes between poll and accept, accept fails instead
// of blocking the acceptor.
Fd listen_on_loopback(std::uint16_t& port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) throw_errno("socket");
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw_errno("listen");
    port = ntohs(address.sin_port);
    return fd;
}

// Returns a blocking descriptor that the caller must close. Failure is -1 rather than an
// exception, which lets the proxy answer 502.
int connect_loopback(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = loopback(port);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// write to a closed connection into an error return instead of SIGPIPE.
bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Closing with unread bytes in the receive queue sends a reset, and a reset can destroy
// response bytes the client has not read yet. So: FIN first, then wait for the client's.
void close_gracefully(int fd)
{
    ::shutdown(fd, SHUT_WR);
    // One deadline for the whole wait: a client that keeps sending cannot extend it, as each poll
    // gets only the time left.
    auto deadline = std::chrono::steady_clock::now() + linger_time;
    std::array<char, 4096> discard{};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return;
        pollfd wait{fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        ssize_t got = ::recv(fd, discard.data(), discard.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
    }
}

// One accepted connection, plain or TLS. It does not own the descriptor.
class Stream {
public:
    // Takes ownership of `ssl`; null means a plain connection. The descriptor must stay open for
    // as long as the Stream is used.
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    bool handshake()
    {
        if (!ssl_) return true;
        if (SSL_accept(ssl_.get()) == 1) return true;
        broken_ = true;
        return false;
    }

    // 0 at end of stream or on error.
    std::size_t read_some(char* buffer, std::size_t size)
    {
        if (ssl_) {
            std::size_t got = 0;
            if (SSL_read_ex(ssl_.get(), buffer, size, &got) == 1) return got;
            // A close_notify from the client ends only its sending side, so the response can still
            // be written. Other failures mark the session broken.
            if (SSL_get_error(ssl_.get(), 0) != SSL_ERROR_ZERO_RETURN) broken_ = true;
            return 0;
        }
        for (;;) {
            ssize_t got = ::recv(fd_, buffer, size, 0);
            if (got < 0 && errno == EINTR) continue;
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
    }

    bool write(std::string_view data)
    {
        // A failure is permanent, so later writes return at once and a response never continues
        // after a gap.
        if (broken_) return false;
        if (!ssl_) {
            broken_ = !send_all(fd_, data);
            return !broken_;
        }
        while (!data.empty()) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &written) != 1) {
                broken_ = true;
                return false;
            }
            data.remove_prefix(written);
        }
        return true;
    }

    void finish()
    {
        // close_notify, so that length=close bodies end cleanly rather than truncated.
        if (ssl_ && !broken_) SSL_shutdown(ssl_.get());
        ERR_clear_error();
        close_gracefully(fd_);
    }

private:
    int fd_;
    Owned<SSL> ssl_;
    // Set by a failed handshake, write or TLS read. It keeps `finish` from calling SSL_shutdown,
    // which OpenSSL forbids after a fatal error.
    bool broken_ = false;
};

// ---- HTTP ----

struct Request {
    std::string received;  // may run past the head
    std::size_t head_size; // through the blank line
    std::size_t line_size; // the request line, without its CRLF
    // Method, target and version stay empty when the request line lacks its two spaces; both HTTP
    // and proxy handling answer that with 400.
    std::string method;
    std::string target;
    std::string version;
};

// Gives nothing when the connection ends early or the head grows too large; a malformed request
// line still gives a Request. For "GET /a HTTP/1.1" and a blank line, line_size is 15, head_size
// 19 and target "/a".
std::optional<Request> read_request(Stream& in)
{
    std::string received;
    std::array<char, 4096> buffer{};
    for (;;) {
        // The blank line may be split across reads, so the search goes back over the last 3 bytes:
        // if all but its final "\n" has arrived, the next read still completes the match.
        std::size_t search_from = received.size() < 3 ? 0 : received.size() - 3;
        std::size_t got = in.read_some(buffer.data(), buffer.size());
        if (got == 0) return std::nullopt;
        received.append(buffer.data(), got);
        if (auto end = received.find("\r\n\r\n", search_from); end != std::string::npos) {
            Request request{std::move(received), end + 4, 0, {}, {}, {}};
            // A view into request.received, so it has to be taken after the move above; the fields
            // below are copies.
            std::string_view line(request.received);
            line = line.substr(0, line.find("\r\n"));
            request.line_size = line.size();
            auto first = line.find(' ');
            auto second = first == line.npos ? line.npos : line.find(' ', first + 1);
            if (second != line.npos) {
                request.method = line.substr(0, first);
                request.target = line.substr(first + 1, second - first - 1);
                request.version = line.substr(second + 1);
            }
            return request;
        }
        if (received.size() > max_head) return std::nullopt;
    }
}

// Codes not listed give "Unknown", so `respond` can send any status it accepts without a reason=
// parameter.
const char* reason_phrase(unsigned status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

std::string status_line(unsigned status, std::string_view reason)
{
    std::string line = "HTTP/1.1 " + std::to_string(status) + ' ';
    line += reason;
    line += "\r\n";
    return line;
}

// Connection: close holds because both users of this function finish the connection after one such
// answer.
bool send_simple(Stream& out, unsigned status, std::string_view body)
{
    std::string response = status_line(status, reason_phrase(status));
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    return out.write(response);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' stays '+': tests need it literally in header values, and a space is %20 anyway.
std::string percent_decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters and both must be hex digits, otherwise it is kept as
        // it is: "%41" becomes "A", while "%4" and "%zz" stay unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_digit(text[i + 1]);
            int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

// The whole text must be a decimal number that fits 64 bits. from_chars skips neither a plus sign
// nor spaces, so "+5", " 5", "5x" and an empty text all give nothing.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// "host:port" or "[v6]:port".
std::optional<std::uint16_t> port_of(std::string_view authority,
                                     std::optional<std::uint16_t> fallback)
{
    // A colon inside brackets belongs to the address: "[::1]" has its last colon at 2, before the
    // bracket at 4, and gives the fallback, while "[::1]:443" gives 443.
    auto colon = authority.rfind(':');
    auto bracket = authority.rfind(']');
    if (colon == authority.npos || (bracket != authority.npos && colon < bracket))
        return fallback;
    auto port = parse_number(authority.substr(colon + 1));
    // A port that is present but invalid gives nothing, not the fallback.
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

// What a /respond query asks for. The defaults describe an empty 200 reply sent without delays.
struct Reply {
    // How the client learns where the body ends: from its real size, from chunks, from the
    // connection closing, or from a stated number that need not match what is sent.
    enum class Length { actual, chunked, close, fixed };

    unsigned status = 200;
    std::optional<std::string> reason;
    std::vector<std::string> headers;
    std::string body;
    // When set, even to 0, that many generated pattern bytes are sent instead of `body`.
    std::optional<std::uint64_t> size;
    Length length = Length::actual;
    std::uint64_t fixed_length = 0;
    std::uint64_t stall_head_ms = 0;
    // Body bytes to send before the single pause of stall_ms; 0 pauses right after the head. A
    // value past the end of the body has no effect.
    std::optional<std::uint64_t> stall_after;
    std::uint64_t stall_ms = 0;
    std::uint64_t trickle_ms = 0;
    std::optional<std::string> redirect;
};

// An error text for the first parameter that cannot be used, empty when all are fine.
std::string parse_reply(std::string_view query, Reply& reply)
{
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == query.npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;

        auto equals = pair.find('=');
        // Decoding comes after splitting, so an encoded "%26" becomes part of the value instead of
        // starting a new parameter.
        std::string name = percent_decode(pair.substr(0, equals));
        std::string value =
            equals == pair.npos ? std::string() : percent_decode(pair.substr(equals + 1));
        auto number = [&](std::uint64_t& into) {
            auto parsed = parse_number(value);
            if (parsed) into = *parsed;
            return parsed.has_value();
        };

        bool ok = true;
        if (name == "status") {
            std::uint64_t status = 0;
            ok = number(status) && status >= 100 && status <= 999;
            reply.status = static_cast<unsigned>(status);
        } else if (name == "reason") {
            reply.reason = value;
        } else if (name == "header") {
            // Repeated headers add up in query order; for the other parameters the last value
            // wins.
            reply.headers.push_back(value);
        } else if (name == "body") {
            reply.body = value;
        } else if (name == "size") {
            std::uint64_t size = 0;
            ok = number(size);
            reply.size = size;
        } else if (name == "length") {
            if (value == "none") {
                reply.length = Reply::Length::chunked;
            } else if (value == "close") {
                reply.length = Reply::Length::close;
            } else {
                // Any value other than "none" and "close" must be a number, which is sent as the
                // Content-Length whatever the body's size.
                ok = number(reply.fixed_length);
                reply.length = Reply::Length::fixed;
            }
        } else if (name == "stall_head_ms") {
            ok = number(reply.stall_head_ms);
        } else if (name == "stall_after") {
            std::uint64_t after = 0;
            ok = number(after);
            reply.stall_after = after;
        } else if (name == "stall_ms") {
            ok = number(reply.stall_ms);
        } else if (name == "trickle_ms") {
            ok = number(reply.trickle_ms);
        } else if (name == "redirect") {
            reply.redirect = value;
        } else {
            ok = false;
        }
        if (!ok) return "bad parameter: " + std::string(pair) + "\n";
    }
    return {};
}

// Relays until the upstream closes; the client closing first only half-closes upstream.
void relay(int client, int upstream)
{
    std::vector<char> buffer(write_block);
    bool client_open = true;
    for (;;) {
        // poll ignores negative descriptors. Without the -1, a client that has closed its side
        // would stay readable and make this loop spin.
        std::array<pollfd, 2> fds{{{client_open ? client : -1, POLLIN, 0}, {upstream, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Hangups and errors count as well as data: recv then tells them apart, and an end or
        // error finishes the relay.
        if (fds[1].revents != 0) {
            ssize_t got = ::recv(upstream, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            if (!send_all(client, {buffer.data(), static_cast<std::size_t>(got)})) return;
        }
        if (client_open && fds[0].revents != 0) {
            ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // Passes the client's end of input on, while the upstream can still send the rest
                // of its response.
                client_open = false;
                ::shutdown(upstream, SHUT_WR);
            } else if (!send_all(upstream, {buffer.data(), static_cast<std::size_t>(got)})) {
                return;
            }
        }
    }
}

// `serve` singles out only `proxy`; the other roles differ by the TLS context of their listener.
enum class Role { plain, tls, wrong_host, unknown_ca, proxy };

struct Connection {
    std::thread thread;
    // What stop() shuts down to unblock the thread. A descriptor is taken off and closed under one
    // lock.
    std::vector<int> fds;  // guarded by the server's mutex
    bool finished = false; // guarded by the server's mutex
};

} // namespace

// Call start() once the object is built, and stop() before it is destroyed: destroying a
// std::thread that is still joinable ends the process.
class TestServer::Impl {
public:
    Impl();
    void start();
    void stop();
    [[nodiscard]] const ServerAddress& address() const { return address_; }
    void publish_file(std::string target, std::filesystem::path file);

private:
    struct Listener {
        Fd fd;
        Role role;
        // Borrowed from the contexts below; null means no TLS.
        SSL_CTX* tls;
    };

    void accept_loop();
    void accept_one(const Listener& listener);
    void reap_finished();
    void serve(Connection& connection, int fd, Role role, SSL_CTX* tls);
    void serve_http(int fd, SSL_CTX* tls);
    void respond(Stream& stream, std::string_view query);
    void send_file(Stream& stream, const std::filesystem::path& file);
    std::optional<std::filesystem::path> published_file(std::string_view target);
    void serve_proxy(Connection& connection, int fd);
    bool pause(std::uint64_t ms);
    void track(Connection& connection, int fd);
    void release(Connection& connection, int fd);

    ServerAddress address_;
    std::vector<char> pattern_;
    Owned<SSL_CTX> tls_;
    Owned<SSL_CTX> wrong_host_tls_;
    Owned<SSL_CTX> unknown_ca_tls_;
    std::vector<Listener> listeners_;
    Fd wake_read_;
    Fd wake_write_;
    std::thread acceptor_;

    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    // A list, because each thread holds a reference to its own element while others are added and
    // removed.
    std::list<Connection> connections_;
    std::map<std::string, std::filesystem::path, std::less<>> files_; // guarded by mutex_
};

TestServer::Impl::Impl()
{
    // Periodic, so any window of a size= body is a slice of this buffer.
    pattern_.resize(write_block + 251);
    for (std::size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = pattern_byte(i);

    // Both CAs live only in this constructor. The first one's certificate is handed out as ca_pem,
    // the other's is not, so a client that trusts just ca_pem rejects what the other signed.
    Identity ca = make_identity("veu test CA", nullptr, nullptr);
    Identity other_ca = make_identity("veu unknown test CA", nullptr, nullptr);
    // Schannel in curl 7.88 matches only DNS names, so the address is named both ways.
    Identity good = make_identity("localhost", &ca,
                                  "DNS:localhost,IP:127.0.0.1,DNS:127.0.0.1,DNS:proxied.invalid");
    Identity wrong_host = make_identity("wrong.invalid", &ca, "DNS:wrong.invalid");
    Identity unknown_ca = make_identity("localhost", &other_ca, "DNS:localhost,IP:127.0.0.1,DNS:127.0.0.1");
    address_.ca_pem = to_pem(ca.cert.get());
    tls_ = make_tls_context(good);
    wrong_host_tls_ = make_tls_context(wrong_host);
    unknown_ca_tls_ = make_tls_context(unknown_ca);

    // The acceptor sleeps in poll, which a condition variable cannot interrupt; a byte in this
    // pipe does.
    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) throw_errno("pipe");
    wake_read_ = Fd(pipe_fds[0]);
    wake_write_ = Fd(pipe_fds[1]);

    auto add = [this](Role role, SSL_CTX* tls, std::uint16_t& port) {
        // The socket listens from here on, so clients may connect before the acceptor thread runs;
        // they wait in the backlog.
        listeners_.push_back({listen_on_loopback(port), role, tls});
    };
    add(Role::plain, nullptr, address_.plain_port);
    add(Role::tls, tls_.get(), address_.tls_port);
    add(Role::wrong_host, wrong_host_tls_.get(), address_.wrong_host_port);
    add(Role::unknown_ca, unknown_ca_tls_.get(), address_.unknown_ca_port);
    add(Role::proxy, nullptr, address_.proxy_port);
}

// The acceptor reads listeners_ without a lock, so they must all be in place before this.
void TestServer::Impl::start()
{
    acceptor_ = std::thread([this] { accept_loop(); });
}

void TestServer::Impl::stop()
{
    {
        // Set under the lock, so that a thread in `pause` cannot test the flag, miss the change
        // and then sleep through the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    char wake = 0;
    if (::write(wake_write_.get(), &wake, 1) < 0) {
        // The pipe is empty and ours; a failure here cannot be acted on anyway.
    }
    // After this join nothing adds or reaps connections, so the list keeps its shape for the steps
    // below. The listeners may be closed only now, as the acceptor polls them.
    if (acceptor_.joinable()) acceptor_.join();
    listeners_.clear();

    // Unblocks every read, write, poll and TLS handshake in the connection threads.
    {
        std::lock_guard lock(mutex_);
        for (auto& connection : connections_)
            for (int fd : connection.fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Not under the lock: the threads need it to finish in `serve`, so holding it here would
    // deadlock.
    for (auto& connection : connections_) connection.thread.join();
    connections_.clear();
}

void TestServer::Impl::accept_loop()
{
    // OpenSSL writes to sockets without MSG_NOSIGNAL; a client hanging up mid-response must
    // fail that write, not kill the test process. Connection threads inherit this mask.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    // fds[i] belongs to listeners_[i] and the wake pipe comes last; the loop below depends on that
    // order.
    std::vector<pollfd> fds;
    for (const auto& listener : listeners_) fds.push_back({listener.fd.get(), POLLIN, 0});
    fds.push_back({wake_read_.get(), POLLIN, 0});
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds.back().revents != 0) return;
        for (std::size_t i = 0; i < listeners_.size(); ++i)
            if (fds[i].revents != 0) accept_one(listeners_[i]);
        // Finished threads are collected only after activity on a listener; stop() joins those
        // left over.
        reap_finished();
    }
}

void TestServer::Impl::accept_one(const Listener& listener)
{
    // The new socket is blocking, as accept4 on Linux does not carry over the listener's
    // non-blocking mode. The connection threads rely on that.
    int fd = ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Held while the thread is created. `serve` needs the same lock to finish, so the new thread
    // cannot close the descriptor or set `finished` before this entry is complete.
    std::lock_guard lock(mutex_);
    Connection& connection = connections_.emplace_back();
    connection.fds.push_back(fd);
    try {
        connection.thread = std::thread(
            [this, &connection, fd, role = listener.role, tls = listener.tls] {
                serve(connection, fd, role, tls);
            });
    } catch (const std::system_error&) {
        // No thread runs for this entry, so it is dropped and its descriptor closed here.
        connections_.pop_back();
        ::close(fd);
    }
}

void TestServer::Impl::reap_finished()
{
    // Finished entries are moved out under the lock and joined after its release, so that a join
    // does not hold up other connections. splice moves the node itself without copying the thread.
    std::list<Connection> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (it->finished) done.splice(done.end(), connections_, it);
            it = next;
        }
    }
    for (auto& connection : done) connection.thread.join();
}

// For descriptors opened after the connection started. stop() may already be past its shutdown
// loop, so the new one is shut down here in that case; otherwise a read on it could block the join
// forever.
void TestServer::Impl::track(Connection& connection, int fd)
{
    std::lock_guard lock(mutex_);
    connection.fds.push_back(fd);
    if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void TestServer::Impl::release(Connection& connection, int fd)
{
    // Under the lock, so that stop() never shuts down a number the kernel has reused.
    std::lock_guard lock(mutex_);
    std::erase(connection.fds, fd);
    ::close(fd);
}

// Sleeps for at most max_stall_ms. False means that the server is stopping and the caller should
// give up on its response.
bool TestServer::Impl::pause(std::uint64_t ms)
{
    auto duration = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, max_stall_ms)));
    std::unique_lock lock(mutex_);
    // The predicate returns at once if stopping began earlier and sees through spurious wake-ups.
    stopped_.wait_for(lock, duration, [this] { return stopping_; });
    return !stopping_;
}

void TestServer::Impl::serve(Connection& connection, int fd, Role role, SSL_CTX* tls)
{
    if (role == Role::proxy)
        serve_proxy(connection, fd);
    else
        serve_http(fd, tls);
    ERR_clear_error();

    // Unlisting, closing and setting `finished` form one locked step, so stop() finds either an
    // open descriptor or none.
    std::lock_guard lock(mutex_);
    std::erase(connection.fds, fd);
    ::close(fd);
    connection.finished = true;
}

void TestServer::Impl::serve_http(int fd, SSL_CTX* tls)
{
    Owned<SSL> ssl;
    if (tls != nullptr) {
        ssl.reset(SSL_new(tls));
        if (ssl == nullptr || SSL_set_fd(ssl.get(), fd) != 1) return;
    }
    // The Stream frees the session from here on. The descriptor is left to `serve`, which closes
    // it after any of the returns here.
    Stream stream(fd, ssl.release());
    if (!stream.handshake()) return;

    auto request = read_request(stream);
    if (!request) return;
    if (request->method.empty()) {
        send_simple(stream, 400, "bad request line\n");
    } else {
        std::string_view target(request->target);
        auto question = target.find('?');
        std::string_view path = target.substr(0, question);
        std::string_view query = question == target.npos ? "" : target.substr(question + 1);
        // Built-in paths are matched without the query and win over published files, which are
        // looked up by the whole undecoded target, query included.
        if (path == "/respond")
            respond(stream, query);
        else if (path == "/echo")
            send_simple(stream, 200, std::string_view(request->received).substr(0, request->head_size));
        else if (path == "/ca.pem")
            send_simple(stream, 200, address_.ca_pem);
        else if (auto file = published_file(target))
            send_file(stream, *file);
        else
            send_simple(stream, 404, "not found\n");
    }
    stream.finish();
}

void TestServer::Impl::publish_file(std::string target, std::filesystem::path file)
{
    // May be called while the server runs. A second file for the same target replaces the first,
    // and nothing is opened until a request comes.
    std::lock_guard lock(mutex_);
    files_.insert_or_assign(std::move(target), std::move(file));
}

std::optional<std::filesystem::path> TestServer::Impl::published_file(std::string_view target)
{
    std::lock_guard lock(mutex_);
    // The map's std::less<> lets this look up a string_view without building a string.
    const auto found = files_.find(target);
    if (found == files_.end()) return std::nullopt;
    // A copy, as the map may change once the lock is released.
    return found->second;
}

// The file as it is now, in blocks; a file that cannot be opened is a 404.
void TestServer::Impl::send_file(Stream& stream, const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    // The length is settled here, before the head goes out. A file that grows later is cut at this
    // size; one that shrinks fails the read below and ends short of its Content-Length.
    const auto size = std::filesystem::file_size(file, error);
    if (!in || error) {
        send_simple(stream, 404, "cannot read the published file\n");
        return;
    }
    if (!stream.write(status_line(200, "OK") + "Content-Length: " + std::to_string(size) +
                      "\r\nConnection: close\r\n\r\n"))
        return;
    std::vector<char> buffer(write_block);
    for (std::uint64_t left = size; left > 0;) {
        // The last block asks for just what is left, as a read that runs into the end of the file
        // counts as failed: 70000 bytes go out as 65536 and 4464.
        const auto take = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
        if (!in.read(buffer.data(), take) || !stream.write({buffer.data(), static_cast<std::size_t>(take)})) return;
        left -= static_cast<std::uint64_t>(take);
    }
}

void TestServer::Impl::respond(Stream& stream, std::string_view query)
{
    Reply reply;
    // The whole query is checked before any output, so a bad parameter gives a 400 instead of half
    // a reply.
    if (std::string error = parse_reply(query, reply); !error.empty()) {
        send_simple(stream, 400, error);
        return;
    }
    // A redirect wins over the other parameters: status, headers, stalls and body are ignored.
    if (reply.redirect) {
        stream.write(status_line(302, "Found") + "Location: " + *reply.redirect +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // Delays the head; if the server stops meanwhile, no byte of the response is sent.
    if (reply.stall_head_ms > 0 && !pause(reply.stall_head_ms)) return;

    std::uint64_t body_size = reply.size ? *reply.size : reply.body.size();
    std::string head = status_line(reply.status, reply.reason ? *reply.reason
                                                               : reason_phrase(reply.status));
    for (const auto& header : reply.headers) head += header + "\r\n";
    switch (reply.length) {
    case Reply::Length::actual: head += "Content-Length: " + std::to_string(body_size) + "\r\n"; break;
    case Reply::Length::fixed:
        head += "Content-Length: " + std::to_string(reply.fixed_length) + "\r\n";
        break;
    case Reply::Length::chunked: head += "Transfer-Encoding: chunked\r\n"; break;
    case Reply::Length::close: break;
    }
    head += "Connection: close\r\n\r\n";
    if (!stream.write(head)) return;

    const bool chunked = reply.length == Reply::Length::chunked;
    std::uint64_t sent = 0;
    bool stalled = false;
    // True means go on. An unset stall_after never equals `sent`, and once the pause has happened
    // `stalled` rules out a second one. False means the server is stopping.
    auto stall_if_due = [&] {
        if (stalled || reply.stall_after != sent) return true;
        stalled = true;
        return pause(reply.stall_ms);
    };
    // Sends `piece` in parts, pausing where asked. With stall_after=10 and 25 bytes, 10 go out,
    // the pause follows, then the other 15; with trickle_ms each part is one byte. False means a
    // failed write or a stop, and the response ends there.
    auto send_body = [&](std::string_view piece) {
        while (!piece.empty()) {
            if (!stall_if_due()) return false;
            if (reply.trickle_ms > 0 && !pause(reply.trickle_ms)) return false;
            std::size_t take = reply.trickle_ms > 0 ? 1 : piece.size();
            // Split at the stall point so the bytes before it really are on the wire.
            if (!stalled && reply.stall_after && *reply.stall_after > sent)
                take = static_cast<std::size_t>(std::min<std::uint64_t>(take, *reply.stall_after - sent));
            std::string_view part = piece.substr(0, take);
            bool ok = true;
            if (chunked) {
                // One chunk per part, with its length in hex, so 65536 bytes start with "10000". A
                // part is never empty here, which matters because a chunk of length 0 would end
                // the body.
                std::array<char, 20> hex{};
                auto [end, error] = std::to_chars(hex.data(), hex.data() + hex.size(), part.size(), 16);
                std::string chunk(hex.data(), end);
                chunk += "\r\n";
                chunk += part;
                chunk += "\r\n";
                ok = stream.write(chunk);
            } else {
                ok = stream.write(part);
            }
            if (!ok) return false;
            sent += take;
            piece.remove_prefix(take);
        }
        return true;
    };

    if (reply.size) {
        // Slices of one buffer make a body of any size without holding it in memory.
        for (std::uint64_t offset = 0; offset < *reply.size;) {
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(write_block, *reply.size - offset));
            // The pattern repeats every 251 bytes, so a block starts at its offset modulo 251: the
            // second, at 65536, starts at index 25. Even the largest start, 250, leaves a full
            // block inside the buffer of write_block + 251 bytes.
            if (!send_body({pattern_.data() + offset % 251, take})) return;
            offset += take;
        }
    } else if (!send_body(reply.body)) {
        return;
    }
    // A stall right at the end of the body holds back the end of the response too.
    if (!stall_if_due()) return;
    // The closing chunk follows only a complete body. The early returns leave it out, so the
    // client can tell that the body was cut short.
    if (chunked) stream.write("0\r\n\r\n");
}

void TestServer::Impl::serve_proxy(Connection& connection, int fd)
{
    // The proxy itself speaks plain HTTP; TLS inside a CONNECT tunnel passes through as bytes it
    // does not look at.
    Stream client(fd, nullptr);
    auto request = read_request(client);
    if (!request) return;

    std::string_view target(request->target);
    constexpr std::string_view http_scheme = "http://";
    std::optional<std::uint16_t> port;
    std::string upstream_first;
    if (request->method == "CONNECT") {
        // CONNECT has to name a port. The host is not looked up: the connection goes to that port
        // on loopback, so made-up names such as proxied.invalid work.
        port = port_of(target, std::nullopt);
        // Bytes that arrived right behind the head already belong to the tunnel and would be lost
        // if they were not forwarded first.
        upstream_first = request->received.substr(request->head_size);
    } else if (!request->method.empty() && target.starts_with(http_scheme)) {
        std::string_view rest = target.substr(http_scheme.size());
        auto path_start = rest.find_first_of("/?");
        port = port_of(rest.substr(0, path_start), 80);
        // Turns the absolute target into a path: after the scheme, "h:81/a" gives "/a", "h" gives
        // "/" and "h?x" gives "/?x".
        std::string path(path_start == rest.npos ? "/" : rest.substr(path_start));
        if (path.front() == '?') path.insert(0, "/");
        // line_size stops before the CRLF, so the tail supplies it, together with the unchanged
        // headers and any body bytes read so far.
        upstream_first = request->method + ' ' + path + ' ' + request->version +
                         request->received.substr(request->line_size);
    }
    if (!port) {
        send_simple(client, 400, "not a proxy request\n");
        client.finish();
        return;
    }

    int upstream = connect_loopback(*port);
    if (upstream < 0) {
        send_simple(client, 502, "cannot connect\n");
        client.finish();
        return;
    }
    // Registered before the first blocking use, so that stop() can end the relay.
    track(connection, upstream);
    // CONNECT is confirmed only once the upstream is connected; for other requests the response
    // comes from the upstream itself.
    bool ok = request->method != "CONNECT" ||
              client.write("HTTP/1.1 200 Connection established\r\n\r\n");
    // Bypassing the Stream loses nothing: a plain one keeps no buffer, and surplus bytes from
    // reading the head are in upstream_first.
    if (ok && send_all(upstream, upstream_first)) relay(fd, upstream);
    release(connection, upstream);
    client.finish();
}

// If this throws, the destructor does not run, but then no thread is running either.
TestServer::TestServer() : impl_(std::make_unique<Impl>())
{
    impl_->start();
}

// Blocks until the server's threads have ended; only then may Impl be destroyed.
TestServer::~TestServer()
{
    impl_->stop();
}

const ServerAddress& TestServer::address() const
{
    return impl_->address();
}

void TestServer::publish_file(std::string target, std::filesystem::path file)
{
    impl_->publish_file(std::move(target), std::move(file));
}

} // namespace test_support
