#include "platform/linux/xdg.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::linux_impl::xdg_app_dirs;

TEST(XdgAppDirs, FollowsTheBaseDirectoryRules)
{
    struct Case {
        std::map<std::string, std::string> env;
        std::string config_dir; // empty: the lookup fails
        std::string data_dir;
    };
    const Case cases[] = {
        {{{"HOME", "/home/ana"}},
         "/home/ana/.config/Quorvel/VeltranoExtensionUpdater",
         "/home/ana/.local/share/Quorvel/VeltranoExtensionUpdater"},
        {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
         "/cfg/Quorvel/VeltranoExtensionUpdater",
         "/data/Quorvel/VeltranoExtensionUpdater"},
        // Relative and empty values do not count.
        {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}},
         "/home/ana/.config/Quorvel/VeltranoExtensionUpdater",
         "/home/ana/.local/share/Quorvel/VeltranoExtensionUpdater"},
        // Without HOME both XDG variables are needed.
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
         "/cfg/Quorvel/VeltranoExtensionUpdater",
         "/data/Quorvel/VeltranoExtensionUpdater"},
        {{{"XDG_CONFIG_HOME", "/cfg"}}, "", ""},
        {{{"HOME", "relative"}}, "", ""},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        const auto dirs = xdg_app_dirs(
            [&](const char* name) -> std::optional<std::string> {
                const auto found = c.env.find(name);
                if (found == c.env.end()) return std::nullopt;
                return found->second;
            },
            "Quorvel", "VeltranoExtensionUpdater");
        if (c.config_dir.empty()) {
            EXPECT_FALSE(dirs);
            continue;
        }
        ASSERT_TRUE(dirs) << core::failure_text(dirs.error());
        EXPECT_EQ(dirs->config_dir, c.config_dir);
        EXPECT_EQ(dirs->data_dir, c.data_dir);
    }
}

} // namespace
