#include "shell/launch_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the exact argument counts, wherever it stands; anything else is ignored rather
// than refused, so a desktop or shortcut that adds its own arguments still starts us.
TEST(LaunchOptions, OnlyTheExactHiddenArgumentCounts)
{
    struct Case {
        std::vector<std::string_view> arguments;
        bool start_hidden;
    };
    const Case cases[] = {
        {{}, false},
        {{"--hidden"}, true},
        {{"--verbose", "--hidden", "file.txt"}, true},
        {{"--hidden", "--hidden"}, true},
        {{"--hidden=yes"}, false},
        {{"--HIDDEN"}, false},
        {{"/hidden"}, false},
        {{"-h"}, false},
        {{"hidden"}, false},
        {{""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
        EXPECT_EQ(shell::parse_command_line(c.arguments).start_hidden, c.start_hidden);
    }
}

} // namespace
