#include "platform/system_proxy.hpp"

#include "github/http_client.hpp"
#include "support/loopback.hpp"
#include "support/session_bus.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// The desktop portal's proxy resolver, played on a private bus: Lookup answers with
// `answer` and remembers what it was asked.
struct FakeResolver {
    std::mutex mutex;
    std::vector<std::string> answer;
    std::vector<std::string> asked;
    sd_bus_slot* slot = nullptr;

    static int lookup(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        auto& resolver = *static_cast<FakeResolver*>(userdata);
        const char* uri = nullptr;
        if (sd_bus_message_read(call, "s", &uri) < 0) return -EINVAL;
        const std::lock_guard lock(resolver.mutex);
        resolver.asked.emplace_back(uri);
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(call, &reply);
        sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string& proxy : resolver.answer) sd_bus_message_append(reply, "s", proxy.c_str());
        sd_bus_message_close_container(reply);
        const int sent = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return sent;
    }

    void publish(test_support::BusPeer& peer, bool with_resolver = true)
    {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD_WITH_ARGS("Lookup", SD_BUS_ARGS("s", uri), SD_BUS_RESULT("as", proxies), lookup, 0),
            SD_BUS_VTABLE_END,
        };
        peer.run([&](sd_bus* bus) {
            if (with_resolver)
                sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/portal/desktop",
                                         "org.freedesktop.portal.ProxyResolver", vtable, this);
            sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        });
    }
    void unpublish(test_support::BusPeer& peer)
    {
        peer.run([&](sd_bus*) { slot = sd_bus_slot_unref(slot); });
    }
};

TEST(LinuxSystemProxy, AsksTheDesktopPortalWhenItRuns)
{
    struct Case {
        const char* what;
        std::vector<std::string> answer;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"a proxy", {"http://proxy.corp:3128"}, "http://proxy.corp:3128"},
        {"a direct connection", {"direct://"}, std::nullopt},
        {"nothing usable first", {"ftp://x:21", "socks5://s:1080"}, "socks5://s:1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::PrivateSessionBus bus;
        test_support::BusPeer peer;
        FakeResolver resolver;
        resolver.answer = c.answer;
        resolver.publish(peer);
        EXPECT_EQ(platform::system_proxy_for("https://api.github.com/repos/x"), c.proxy);
        resolver.unpublish(peer);
        const std::lock_guard lock(resolver.mutex);
        EXPECT_EQ(resolver.asked, std::vector<std::string>{"https://api.github.com/repos/x"});
    }
}

TEST(LinuxSystemProxy, WithoutAPortalOrItsResolverTheConnectionIsDirect)
{
    {
        const test_support::PrivateSessionBus bus; // nobody on it
        EXPECT_EQ(platform::system_proxy_for("https://api.github.com/"), std::nullopt);
    }
    {
        const test_support::PrivateSessionBus bus;
        test_support::BusPeer peer;
        FakeResolver resolver;
        resolver.publish(peer, /*with_resolver=*/false);
        EXPECT_EQ(platform::system_proxy_for("https://api.github.com/"), std::nullopt);
    }
    {
        // No session bus at all.
        const test_support::SessionBusAddress nowhere("unix:path=/nonexistent/bus");
        EXPECT_EQ(platform::system_proxy_for("https://api.github.com/"), std::nullopt);
    }
}

TEST(LinuxSystemProxy, TheClientGoesThroughThePortalsProxyUnlessAVariableIsSet)
{
    using test_support::loopback;
    const test_support::PrivateSessionBus bus;
    test_support::BusPeer peer;
    FakeResolver resolver;
    resolver.answer = {"http://127.0.0.1:" + std::to_string(loopback().proxy_port)};
    resolver.publish(peer);

    // proxied.invalid does not resolve: only the proxy can reach it.
    const std::string target = "https://proxied.invalid:" + std::to_string(loopback().tls_port) + "/respond?body=via";
    const auto fetch = [&](github::HttpSettings settings) -> core::Result<std::string> {
        auto client = github::HttpClient::create(std::move(settings));
        if (!client) return core::fail(std::move(client.error()));
        auto head = client->get(target, {});
        if (!head) return core::fail(std::move(head.error()));
        return client->read_whole_body();
    };

    auto settings = test_support::loopback_http();
    settings.system_proxy = platform::system_proxy_for;
    const auto via_portal = fetch(settings);
    ASSERT_TRUE(via_portal) << core::failure_text(via_portal.error());
    EXPECT_EQ(*via_portal, "via");

    // A variable of the user's own keeps precedence over a portal that names a proxy
    // where nothing listens.
    {
        const std::lock_guard lock(resolver.mutex);
        resolver.answer = {"http://127.0.0.1:9"};
        resolver.asked.clear();
    }
    EXPECT_FALSE(fetch(settings));
    settings.environment = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HTTPS_PROXY") return "http://127.0.0.1:" + std::to_string(loopback().proxy_port);
        return std::nullopt;
    };
    const auto via_variable = fetch(settings);
    ASSERT_TRUE(via_variable) << core::failure_text(via_variable.error());
    EXPECT_EQ(*via_variable, "via");
    resolver.unpublish(peer);
    const std::lock_guard lock(resolver.mutex);
    EXPECT_EQ(resolver.asked.size(), 1u); // only by the first of the two
}

} // namespace
