/*
 * Checks how a login-start entry is turned into desktop-entry text, how such text is read back as
 * on or off, which file it belongs in, and how the real switch combines these. The earlier tests
 * work on strings and a made-up environment, so they touch no files. The last one points
 * XDG_CONFIG_HOME at a temporary folder, goes through the public platform calls, and compares the
 * file on disk with the text autostart_entry_text gives for the same entry. That variable belongs
 * to the whole process, so it is put back at the end.
 */
#include "platform/autostart.hpp"
#include "platform/linux/autostart_entry.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sys/wait.h>

namespace {

using platform::LoginStart;
using platform::linux_impl::autostart_entry_active;
using platform::linux_impl::autostart_entry_text;
using platform::linux_impl::autostart_file;

// Only the program path varies between tests. The id, name and argument are spelled out again in
// the expected strings below, so a change here has to be made there too.
LoginStart entry_for(std::filesystem::path program)
{
    return LoginStart{.id = "io.github.quorvel.VeltranoExtensionUpdater",
                      .name = "Veltrano Extension Updater",
                      .program = std::move(program),
                      .argument = "--hidden"};
}

// Returns the Exec line without its line breaks, or an empty string if there is none. Searching
// for the line break as well keeps "TryExec=" from matching, because a "y" stands before its
// "Exec=". For "A\nExec=x\n", start is 1 and end is 8, so six characters from index 2 give
// "Exec=x".
std::string exec_line(const std::string& text)
{
    const auto start = text.find("\nExec=");
    if (start == std::string::npos) return {};
    const auto end = text.find('\n', start + 1);
    // If the line is the last one and has no line break, end is npos; the count is then larger
    // than the rest of the text and substr stops at the end.
    return text.substr(start + 1, end - start - 1);
}

TEST(AutostartEntry, WholeTextForAPlainPath)
{
    // Comparing the whole text pins the order of the keys and the final line break as well as the
    // values.
    const auto text = autostart_entry_text(entry_for("/usr/bin/veltrano-extension-updater"));
    ASSERT_TRUE(text) << core::failure_text(text.error());
    EXPECT_EQ(*text, "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Veltrano Extension Updater\n"
                     "Exec=/usr/bin/veltrano-extension-updater --hidden\n"
                     "TryExec=/usr/bin/veltrano-extension-updater\n"
                     "Icon=io.github.quorvel.VeltranoExtensionUpdater\n"
                     "Terminal=false\n"
                     "X-GNOME-Autostart-enabled=true\n");
}

// Exec is a command line inside a string value: reserved characters need quotes, inside
// quotes ", `, $ and \ need a backslash, "%" is doubled, and the string value doubles
// every backslash once more.
TEST(AutostartEntry, QuotesAndEscapesTheProgramPath)
{
    // The raw strings show exactly the characters expected in the file. One backslash in the path
    // becomes two by quoting and four by the string value; a quote becomes \" and then \\". A
    // percent sign or a non-ASCII letter alone does not bring in quotes.
    const std::map<std::string, std::string> cases = {
        {"/opt/Veltrano Updater/bin/updater", R"(Exec="/opt/Veltrano Updater/bin/updater" --hidden)"},
        {"/home/ana/100%/updater", "Exec=/home/ana/100%%/updater --hidden"},
        {R"(/home/ana/say "hi"/updater)", R"(Exec="/home/ana/say \\"hi\\"/updater" --hidden)"},
        {"/home/ana/$HOME/updater", R"(Exec="/home/ana/\\$HOME/updater" --hidden)"},
        {R"(/home/ana/back\slash/updater)", R"(Exec="/home/ana/back\\\\slash/updater" --hidden)"},
        {"/home/ana/ação/updater", "Exec=/home/ana/ação/updater --hidden"},
    };
    for (const auto& [program, expected] : cases) {
        SCOPED_TRACE(program);
        const auto text = autostart_entry_text(entry_for(program));
        ASSERT_TRUE(text) << core::failure_text(text.error());
        EXPECT_EQ(exec_line(*text), expected);
    }
    // TryExec names the program as a plain string value: no command-line quoting, only
    // the backslash doubled.
    const std::map<std::string, std::string> try_exec = {
        {"/opt/Veltrano Updater/bin/updater", "TryExec=/opt/Veltrano Updater/bin/updater\n"},
        {"/home/ana/100%/updater", "TryExec=/home/ana/100%/updater\n"},
        {R"(/home/ana/back\slash/updater)", R"(TryExec=/home/ana/back\\slash/updater)" "\n"},
    };
    // Each expected value ends in a line break and is searched for with one in front, so the
    // complete line must match, not just its beginning.
    for (const auto& [program, expected] : try_exec) {
        SCOPED_TRACE(program);
        const auto text = autostart_entry_text(entry_for(program));
        ASSERT_TRUE(text) << core::failure_text(text.error());
        EXPECT_NE(text->find("\n" + expected), std::string::npos) << *text;
    }
}

TEST(AutostartEntry, RefusesWhatCannotBeWrittenSafely)
{
    // These are a relative path, a path with a line break and one with a tab. A raw line break
    // would end the value early and let the rest of the path be read as another line of the entry.
    for (const char* program : {"bin/updater", "/home/ana/line\nbreak/updater", "/tab\there"}) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(autostart_entry_text(entry_for(program)));
    }
    // The program path is valid here, so the refusal can only come from the name.
    LoginStart entry = entry_for("/usr/bin/updater");
    entry.name = "two\nlines";
    EXPECT_FALSE(autostart_entry_text(entry));
}

TEST(AutostartEntry, HiddenOrDisabledEntriesCountAsOff)
{
    struct Case {
        const char* text;
        bool active;
    };
    // An entry with neither key counts as on. Spaces around "=" and a carriage return before the
    // line break must not hide the value "true".
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=x\nHidden = true\r\n", false},
        {"[Desktop Entry]\nExec=x\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=true\n", true},
        // Keys of other groups and comments do not count.
        {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
        {"[Desktop Entry]\n# Hidden=true\nExec=x\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(autostart_entry_active(c.text), c.active);
    }
}

TEST(AutostartEntry, LivesInTheConfigHomesAutostartFolder)
{
    // Stands in for the environment, leaving the process's own untouched. The returned function
    // owns its map, so it stays valid after this call, and a name that is not in the map reads as
    // unset.
    const auto lookup = [](std::map<std::string, std::string> env) {
        return [env = std::move(env)](const char* name) -> std::optional<std::string> {
            const auto found = env.find(name);
            if (found == env.end()) return std::nullopt;
            return found->second;
        };
    };
    // HOME alone leads to its .config folder; XDG_CONFIG_HOME, when present, replaces that whole
    // prefix. With neither there is no folder to build on, and the result is an error.
    EXPECT_EQ(autostart_file(lookup({{"HOME", "/home/ana"}}), "a.b.C").value(), "/home/ana/.config/autostart/a.b.C.desktop");
    EXPECT_EQ(autostart_file(lookup({{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}}), "a.b.C").value(),
              "/cfg/autostart/a.b.C.desktop");
    EXPECT_FALSE(autostart_file(lookup({}), "a.b.C"));
}

// Session settings turn an entry off by writing Hidden=true into it; the switch then reads
// off, and turning it on writes a working entry over it.
TEST(AutostartEntry, AnEntryHiddenBySessionSettingsReadsOffAndIsRewritten)
{
    const test_support::TempDir home;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv runs, because the pointer from getenv may not stay valid
    // once the variable changes.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);

    const LoginStart entry = entry_for("/opt/Veltrano Updater/updater");
    // Has to be the same path the platform calls work out from XDG_CONFIG_HOME, or they would not
    // see the hidden entry written here.
    const auto file = home / "autostart" / (entry.id + ".desktop");
    std::filesystem::create_directories(file.parent_path());
    test_support::write_file(file, "[Desktop Entry]\nType=Application\nExec=/old/updater --hidden\nHidden=true\n");
    const auto before = platform::login_start_enabled(entry);
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(*before);

    ASSERT_TRUE(platform::set_login_start(entry, true));
    const auto after = platform::login_start_enabled(entry);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(*after);
    EXPECT_EQ(test_support::read_file(file), autostart_entry_text(entry).value());

    // The desktop's own checker accepts what we wrote, quotes and all.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        // The single quotes keep the path one word for the shell. The validator's standard output
        // is dropped; on failure the test prints the entry's text instead.
        const std::string command = "desktop-file-validate '" + file.string() + "' >/dev/null";
        // std::system returns a wait status, not the exit code, so WEXITSTATUS has to extract it.
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << test_support::read_file(file);
    }

    // An unset variable is restored as unset, since that is not the same as an empty one.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
