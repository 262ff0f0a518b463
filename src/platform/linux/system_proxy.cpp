// The desktop portal's proxy resolver (org.freedesktop.portal.ProxyResolver), which knows
// the proxy settings of the user's desktop, automatic configuration included.
#include "platform/system_proxy.hpp"

#include "platform/linux/dbus.hpp"

#include <vector>

namespace platform {

namespace {

constexpr const char* k_portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_resolver_interface = "org.freedesktop.portal.ProxyResolver";
// A resolver that runs a configuration script may need a moment; a hung one must not hold
// the check for longer than this.
constexpr std::uint64_t k_lookup_timeout_usec = 5'000'000;

} // namespace

std::optional<std::string> system_proxy_for(std::string_view url)
{
    using namespace linux_impl;
    auto bus = open_session_bus();
    // Only a portal that already runs: asking would otherwise start one.
    if (!bus || !name_has_owner(bus->get(), k_portal_name)) return std::nullopt;
    (void)sd_bus_set_method_call_timeout(bus->get(), k_lookup_timeout_usec);

    const std::string address(url);
    BusError error;
    sd_bus_message* raw_reply = nullptr;
    if (sd_bus_call_method(bus->get(), k_portal_name, k_portal_path, k_resolver_interface, "Lookup", error.get(),
                           &raw_reply, "s", address.c_str()) < 0)
        return std::nullopt;
    const Message reply(raw_reply);

    std::vector<std::string> proxies;
    if (sd_bus_message_enter_container(reply.get(), 'a', "s") < 0) return std::nullopt;
    const char* proxy = nullptr;
    while (sd_bus_message_read(reply.get(), "s", &proxy) > 0) proxies.emplace_back(proxy);
    return first_usable_proxy(proxies);
}

} // namespace platform
