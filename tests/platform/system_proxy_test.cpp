#include "platform/system_proxy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SystemProxy, TheResolversFirstUsableAnswerCounts)
{
    struct Case {
        std::vector<std::string> answer;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {{"direct://"}, std::nullopt},
        {{}, std::nullopt},
        {{"http://proxy.corp:3128", "direct://"}, "http://proxy.corp:3128"},
        {{"direct://", "http://proxy.corp:3128"}, std::nullopt},
        {{"HTTPS://proxy.corp:443"}, "HTTPS://proxy.corp:443"},
        {{"socks5://s:1080"}, "socks5://s:1080"},
        {{"socks4a://s:1080"}, "socks4a://s:1080"},
        // What curl cannot use is passed over.
        {{"ftp://f:21", "gopher://g", "socks5h://s:1080"}, "socks5h://s:1080"},
        {{"proxy.corp:3128", "http://", "http://ok:1"}, "http://ok:1"},
        {{"ftp://f:21"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answer));
        EXPECT_EQ(platform::first_usable_proxy(c.answer), c.proxy);
    }
}

TEST(SystemProxy, WindowsProxyListsAndBypassLists)
{
    struct Case {
        const char* url;
        const char* list;
        const char* bypass;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"https://api.github.com/x", "proxy.corp:8080", "", "http://proxy.corp:8080"},
        {"http://api.github.com/x", "proxy.corp:8080", "", "http://proxy.corp:8080"},
        {"https://api.github.com/x", "http://proxy.corp:8080", "", "http://proxy.corp:8080"},
        // Per scheme, in any order, separated by ";" or spaces.
        {"https://h/x", "http=p1:80;https=p2:443", "", "http://p2:443"},
        {"http://h/x", "http=p1:80 https=p2:443", "", "http://p1:80"},
        {"https://h/x", "http=p1:80", "", std::nullopt},
        {"https://h/x", "HTTPS=p2:443;bare:1", "", "http://p2:443"},
        {"https://h/x", "bare:1;https=p2:443", "", "http://p2:443"},
        {"https://h/x", "socks=s:1080;http=p1:80", "", "socks4://s:1080"},
        {"https://h/x", "socks=s:1080;bare:1", "", "http://bare:1"},
        {"https://h/x", "", "", std::nullopt},
        // The bypass list.
        {"https://intranet/x", "p:1", "<local>", std::nullopt},
        {"https://intranet.corp/x", "p:1", "<local>", "http://p:1"},
        {"https://build.corp.example/x", "p:1", "*.corp.example;<local>", std::nullopt},
        {"https://BUILD.Corp.Example:8443/x", "p:1", "*.corp.example", std::nullopt},
        {"https://10.1.2.3/x", "p:1", "10.*", std::nullopt},
        {"https://api.github.com/x", "p:1", "*.corp.example;10.*;<local>", "http://p:1"},
        {"https://api.github.com/x", "p:1", "https://api.github.com", std::nullopt},
        {"https://api.github.com/x", "p:1", "api.github.com:443", std::nullopt},
        {"https://user@api.github.com:443/x?a=b", "p:1", "api.github.com", std::nullopt},
        {"https://[::1]:8443/x", "p:1", "::1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " | " + c.list + " | " + c.bypass);
        EXPECT_EQ(platform::proxy_from_windows_list(c.url, c.list, c.bypass), c.proxy);
    }
}

} // namespace
