/*
 * Checks how a proxy is picked for a URL, first from the environment alone and then with the
 * operating system as a fallback. Both tests run a table of cases and hand the function under test
 * a lookup lambda over the row's own map, so the variables really set on the machine play no part.
 * The second test also passes its own system lookup and records whether it ran.
 */
#include "github/http_client.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(ProxyFor, EveryVariableNameCounts)
{
    struct Case {
        std::map<std::string, std::string> env;
        std::string url;
        std::optional<std::string> proxy;
    };
    // The row with both spellings of the variable also writes the URL scheme as HTTPS, so it
    // yields the lower-case variable's value only if the scheme is matched without regard to case.
    const Case cases[] = {
        {{{"https_proxy", "http://p1"}}, "https://h/x", "http://p1"},
        {{{"HTTPS_PROXY", "http://p2"}}, "https://h/x", "http://p2"},
        {{{"http_proxy", "http://p3"}}, "http://h/x", "http://p3"},
        {{{"HTTP_PROXY", "http://p4"}}, "http://h/x", "http://p4"},
        {{{"all_proxy", "http://p5"}}, "https://h/x", "http://p5"},
        {{{"ALL_PROXY", "http://p6"}}, "http://h/x", "http://p6"},
        // The variable of the other scheme does not apply.
        {{{"HTTP_PROXY", "http://p4"}}, "https://h/x", std::nullopt},
        {{{"HTTPS_PROXY", "http://p2"}}, "http://h/x", std::nullopt},
        // The scheme's own variable wins over ALL_PROXY; lower case over upper case.
        {{{"ALL_PROXY", "http://all"}, {"HTTPS_PROXY", "http://own"}}, "https://h/x", "http://own"},
        {{{"https_proxy", "http://low"}, {"HTTPS_PROXY", "http://up"}}, "HTTPS://h/x", "http://low"},
        // Blank values are unset.
        {{{"https_proxy", " "}, {"ALL_PROXY", "http://all"}}, "https://h/x", "http://all"},
        {{}, "https://h/x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env) + " " + c.url);
        // Returns nullopt for a name missing from the map, which is how an unset variable differs
        // from one set to blanks.
        const auto proxy = github::proxy_for(c.url, [&](const char* name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            if (found == c.env.end()) return std::nullopt;
            return found->second;
        });
        EXPECT_EQ(proxy, c.proxy);
    }
}

TEST(ChooseProxy, TheSystemIsAskedOnlyWhenNoProxyVariableIsSet)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::optional<std::string> system;
        std::optional<std::string> proxy;
        // Expected separately from the proxy: a nullopt can come from the environment, with no
        // question asked, or from the system itself.
        bool system_asked;
    };
    // The loop below uses one https URL for all rows, so http_proxy is the other scheme's variable
    // here.
    const Case cases[] = {
        {"nothing set: the system's", {}, "http://sys:3128", "http://sys:3128", true},
        {"nothing set, the system says direct", {}, std::nullopt, std::nullopt, true},
        {"a variable wins", {{"HTTPS_PROXY", "http://env:1"}}, "http://sys:3128", "http://env:1", false},
        // The environment was set up, so it decides, even when it names no proxy for this scheme.
        {"only the other scheme's variable", {{"http_proxy", "http://env:1"}}, "http://sys:3128", std::nullopt, false},
        // NO_PROXY names no proxy: alone it leaves the choice to the system.
        {"only NO_PROXY", {{"NO_PROXY", "example.org"}}, "http://sys:3128", "http://sys:3128", true},
        {"only no_proxy", {{"no_proxy", "*"}}, "http://sys:3128", "http://sys:3128", true},
        {"a blank variable is unset", {{"ALL_PROXY", "  "}}, "http://sys:3128", "http://sys:3128", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that one row's question cannot count for the next.
        bool asked = false;
        const auto proxy = github::choose_proxy(
            "https://api.github.com/x",
            [&](const char* name) -> std::optional<std::string> {
                const auto found = c.env.find(name);
                if (found == c.env.end()) return std::nullopt;
                return found->second;
            },
            [&](std::string_view url) {
                asked = true;
                // The lookup must get the whole URL, not just its host.
                EXPECT_EQ(url, "https://api.github.com/x");
                return c.system;
            });
        EXPECT_EQ(proxy, c.proxy);
        EXPECT_EQ(asked, c.system_asked);
    }
    // Without a system lookup nothing is asked.
    EXPECT_EQ(github::choose_proxy("https://h/", [](const char*) { return std::optional<std::string>(); }, {}),
              std::nullopt);
}

} // namespace
