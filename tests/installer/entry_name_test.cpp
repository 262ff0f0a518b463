/*
 * Pins down which archive entry names is_safe_entry_name accepts, as tables of names and verdicts.
 * The first table is about where a name leads: it must stay below the destination at each step.
 * The second is about what Windows makes of a name that stays inside, such as a device, a stream
 * or a changed spelling. The names are only judged as text, so no files are needed.
 */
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
    // ".." is allowed as long as the parts before it make up for it: "a/b/../../c.js" goes down
    // two and up two, while "a/../../b.js" ends one level above the start. Both slashes separate
    // parts, even when mixed. The names with a NUL are built with an explicit length, since a
    // plain literal would end at the NUL.
    const Case cases[] = {
        {"manifest.json", true},
        {"js/background.js", true},
        {"js\\background.js", true},
        {"icons/", true},
        {"./a/./b.js", true},
        {"a//b.js", true},
        {"a/../b.js", true},
        {"a/b/../../c.js", true},
        {"..a/b", true},
        {".hidden", true},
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

TEST(EntryName, RefusesWhatWindowsReadsAsADeviceOrAStream)
{
    struct Case {
        std::string name;
        bool safe;
    };
    // A device is recognised by the text before the first dot, so "NUL.tar.gz" is refused and
    // "a.con" is not. COM and LPT need exactly one digit after them, and superscript digits count
    // too: U+00B3 is a superscript three, while U+00B4 is an accent. The parts "." and "..",
    // accepted in the first table, are exempt from the rule on trailing dots.
    const Case cases[] = {
        // Devices, in any case, with or without an extension, in any folder.
        {"CON", false},
        {"con", false},
        {"nul.txt", false},
        {"NUL.tar.gz", false},
        {"js/aux.js", false},
        {"prn/readme.md", false},
        {"Com1", false},
        {"com0.js", false},
        {"LPT9.txt", false},
        {"lpt1/", false},
        {"COM\u00B9.js", false},
        {"LPT\u00B3", false},
        {"conin$", false},
        {"CONOUT$.log", false},
        {"con .txt", false}, // spaces before the extension are dropped
        // Parts that end in a dot or a space lose it on Windows.
        {"a.js.", false},
        {"folder./a.js", false},
        {"a.js ", false},
        {"folder /a.js", false},
        {"...", false},
        {"..a/b..", false},
        // Streams of a file or folder.
        {"a.js:hidden", false},
        {"a.js::$DATA", false},
        {"js/a.js:Zone.Identifier", false},
        // Names that merely look alike.
        {"console.js", true},
        {"nul1.js", true},
        {"com10.js", true},
        {"com.js", true},
        {"lpt", true},
        {"auxiliary/a.js", true},
        {"a.con", true},
        {"js/CON-tool.js", true},
        {" a.js", true},
        {"COM\u00B4.js", true},
        // Characters no Windows file name holds, anywhere in the name.
        {"a<b.js", false},
        {"js/b>.js", false},
        {"what?.js", false},
        {"*.js", false},
        {"a|b/c.js", false},
        {"\"quoted\".js", false},
        {"tab\there.js", false},
        {"line\nbreak.js", false},
        {"\x1f.js", false},
        {"del\x7f.js", false},
        {"a b+c=d,e;f[g]h{i}'j'~k!@#$%^&().js", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(installer::is_safe_entry_name(c.name), c.safe);
    }
}

} // namespace
