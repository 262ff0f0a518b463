// The user's proxy settings as Windows keeps them, written into the registry of the test's
// own prefix (under wine) and read back through WinHTTP.
#include "platform/system_proxy.hpp"

#include "github/http_client.hpp"
#include "support/loopback.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr const wchar_t* k_connections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* k_value = L"DefaultConnectionSettings";

// Flags of the connection settings.
constexpr std::uint32_t k_direct = 0x1;
constexpr std::uint32_t k_fixed_proxy = 0x2;
constexpr std::uint32_t k_script = 0x4;

// Writes the current user's connection settings for the lifetime of the object and puts
// back what was there before.
class ConnectionSettings {
public:
    ConnectionSettings(std::uint32_t flags, const std::string& proxy, const std::string& bypass,
                       const std::string& script_url)
    {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, k_connections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                          nullptr);
        DWORD size = 0;
        DWORD type = 0;
        if (::RegQueryValueExW(key_, k_value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            saved_.emplace(size);
            ::RegQueryValueExW(key_, k_value, nullptr, &type, saved_->data(), &size);
        }
        // A version, a change counter and the flags, then three counted ASCII texts.
        std::vector<BYTE> data;
        const auto put_number = [&](std::uint32_t number) {
            for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(number >> (8 * i)));
        };
        const auto put_text = [&](const std::string& text) {
            put_number(static_cast<std::uint32_t>(text.size()));
            data.insert(data.end(), text.begin(), text.end());
        };
        put_number(0x46);
        put_number(1);
        put_number(flags);
        put_text(proxy);
        put_text(bypass);
        put_text(script_url);
        for (int i = 0; i < 32; ++i) data.push_back(0);
        written_ = ::RegSetValueExW(key_, k_value, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) ==
                   ERROR_SUCCESS;
    }
    ~ConnectionSettings()
    {
        if (saved_)
            ::RegSetValueExW(key_, k_value, 0, REG_BINARY, saved_->data(), static_cast<DWORD>(saved_->size()));
        else
            ::RegDeleteValueW(key_, k_value);
        ::RegCloseKey(key_);
    }
    [[nodiscard]] bool written() const { return written_; }

private:
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> saved_;
    bool written_ = false;
};

std::string proxy_address() { return "127.0.0.1:" + std::to_string(test_support::loopback().proxy_port); }

// proxied.invalid does not resolve: only the proxy can reach it.
std::string proxied_target()
{
    return "https://proxied.invalid:" + std::to_string(test_support::loopback().tls_port) + "/respond?body=via";
}

core::Result<std::string> fetch_with_system_proxy(const std::string& url)
{
    auto settings = test_support::loopback_http();
    settings.system_proxy = platform::system_proxy_for;
    auto client = github::HttpClient::create(std::move(settings));
    if (!client) return core::fail(std::move(client.error()));
    auto head = client->get(url, {});
    if (!head) return core::fail(std::move(head.error()));
    return client->read_whole_body();
}

// One test for both kinds of settings: they share one registry value, which parallel tests
// would change under each other.
TEST(WindowsSystemProxy, TheUsersFixedProxyOrConfigurationScriptIsFollowed)
{
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::string proxy;
        std::string bypass;
        std::string url;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"one proxy for all", k_fixed_proxy, proxy_address(), "", "https://api.github.com/x", "http://" + proxy_address()},
        {"per scheme", k_fixed_proxy, "http=other:1;https=" + proxy_address(), "", "https://api.github.com/x",
         "http://" + proxy_address()},
        {"bypassed", k_fixed_proxy, proxy_address(), "*.github.com;<local>", "https://api.github.com/x", std::nullopt},
        {"set up but switched off", k_direct, proxy_address(), "", "https://api.github.com/x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConnectionSettings settings(c.flags, c.proxy, c.bypass, "");
        ASSERT_TRUE(settings.written());
        EXPECT_EQ(platform::system_proxy_for(c.url), c.expected);
    }

    {
        const ConnectionSettings settings(k_fixed_proxy, proxy_address(), "<local>", "");
        const auto fetched = fetch_with_system_proxy(proxied_target());
        ASSERT_TRUE(fetched) << core::failure_text(fetched.error());
        EXPECT_EQ(*fetched, "via");
    }

    // An automatic configuration script, served by the loopback server, decides per address.
    const std::string script = "function FindProxyForURL(url, host) {\n"
                               "  if (host == \"proxied.invalid\") return \"PROXY " +
                               proxy_address() +
                               "\";\n"
                               "  return \"DIRECT\";\n"
                               "}\n";
    const std::string script_url = test_support::http_url("/respond?body=" + test_support::url_encode(script));
    // The fixed proxy is what the system falls back to when the script gives no answer.
    const ConnectionSettings settings(k_script | k_fixed_proxy, "127.0.0.1:9", "", script_url);
    ASSERT_TRUE(settings.written());
    EXPECT_EQ(platform::system_proxy_for(proxied_target()), "http://" + proxy_address());
    EXPECT_EQ(platform::system_proxy_for("https://api.github.com/x"), std::nullopt);
    const auto fetched = fetch_with_system_proxy(proxied_target());
    ASSERT_TRUE(fetched) << core::failure_text(fetched.error());
    EXPECT_EQ(*fetched, "via");
}

} // namespace
