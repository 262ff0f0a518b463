/*
 * Gives tests the addresses of the loopback servers, plus client settings and URLs that fit them.
 * loopback() settles the addresses at its first call, from the environment on Windows and by
 * starting a TestServer elsewhere, and keeps them for the whole process. The other helpers,
 * url_encode() aside, read ports and CA from it, so whichever runs first triggers that work.
 */
#include "support/loopback.hpp"

#include "github/release.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace test_support {

#ifdef _WIN32

const ServerAddress& loopback()
{
    // The lambda runs once, even with several threads calling. If it throws, the static stays
    // unset and the next call tries again.
    static const ServerAddress address = [] {
        const char* ports = std::getenv("VEU_TEST_SERVER");
        const char* ca_file = std::getenv("VEU_TEST_SERVER_CA");
        if (ports == nullptr || ca_file == nullptr)
            throw std::runtime_error("VEU_TEST_SERVER and VEU_TEST_SERVER_CA must name the loopback servers");
        ServerAddress parsed;
        std::istringstream fields(ports);
        fields >> parsed.host >> parsed.plain_port >> parsed.tls_port >> parsed.wrong_host_port >>
            parsed.unknown_ca_port >> parsed.proxy_port;
        std::ifstream pem(ca_file, std::ios::binary);
        parsed.ca_pem.assign(std::istreambuf_iterator<char>(pem), std::istreambuf_iterator<char>());
        // The stream has failed if one of the six fields is missing or malformed; a PEM file that
        // cannot be opened shows up as empty text.
        if (!fields || parsed.ca_pem.empty()) throw std::runtime_error("unusable VEU_TEST_SERVER settings");
        return parsed;
    }();
    return address;
}

#else

const ServerAddress& loopback()
{
    static const TestServer server;
    return server.address();
}

#endif

github::HttpSettings loopback_http()
{
    github::HttpSettings settings = github::default_http_settings();
    settings.ca_pem = loopback().ca_pem;
    settings.limits = {.response_head = std::chrono::seconds(10),
                       .whole_body = std::chrono::seconds(10),
                       .each_read = std::chrono::seconds(10)};
    // Reports every variable as unset, so proxy settings of the machine cannot divert the
    // requests.
    settings.environment = [](const char*) { return std::optional<std::string>(); };
    return settings;
}

std::string https_url(std::string_view path_and_query)
{
    return "https://127.0.0.1:" + std::to_string(loopback().tls_port) + std::string(path_and_query);
}

std::string http_url(std::string_view path_and_query)
{
    return "http://127.0.0.1:" + std::to_string(loopback().plain_port) + std::string(path_and_query);
}

std::string url_encode(std::string_view text)
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Made unsigned because a negative char would give a negative index into hex. Byte 0xC3
        // becomes "%C3": 0xC3 >> 4 is 12, 'C', and the low half is 3.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '_' || byte == '.' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

} // namespace test_support
