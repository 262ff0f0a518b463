#include "installer/entry_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EntryName, RefusesNamesThatLeaveTheDestination)
{
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"manifest.json", true},
        {"js/background.js", true},
        {"js\\background.js", true},
        {"icons/", true},
        {"./a/./b.js", true},
        {"a//b.js", true},
        {"a/../b.js", true},
        {"a/b/../../c.js", true},
        {"..a/b..", true},
        {"...", true},
        {"", false},
        {"..", false},
        {"../a.js", false},
        {"..\\a.js", false},
        {"a/../../b.js", false},
        {"a\\..\\..\\b.js", false},
        {"a/..\\../b.js", false},
        {"./../a.js", false},
        {"a/../..", false},
        {"/etc/passwd", false},
        {"\\Windows\\system.ini", false},
        {"//host/share/a.js", false},
        {"\\\\host\\share\\a.js", false},
        {"\\\\?\\C:\\a.js", false},
        {"C:", false},
        {"C:a.js", false}, // relative to drive C's current folder
        {"a:b.js", false},
        {"c:/a.js", false},
        {"Z:\\a.js", false},
        {std::string("a\0b.js", 6), false},
        {std::string("a.js\0", 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(installer::is_safe_entry_name(c.name), c.safe);
    }
}

} // namespace
