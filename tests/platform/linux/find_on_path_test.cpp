/*
 * Checks the search for a program on PATH against real files in a temporary folder. Each case
 * first lays out its files and returns the PATH to use, then a guard object applies that PATH and
 * makes the root the current folder, and only then does the search run. PATH and the current
 * folder are shared by the whole process, so the guard restores both before the next case begins.
 */
#include "platform/linux/find_on_path.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets PATH (or unsets it) and the current folder for the lifetime of the object.
class Surroundings {
public:
    // Both old values are saved before either is changed. A path of nullopt removes PATH
    // altogether, which is a different case from an empty one.
    Surroundings(const std::optional<std::string>& path, const fs::path& current)
        : saved_cwd_(fs::current_path())
    {
        if (const char* old = std::getenv("PATH")) saved_path_ = old;
        if (path) ::setenv("PATH", path->c_str(), 1);
        else ::unsetenv("PATH");
        fs::current_path(current);
    }
    // Runs before the destructor of the TempDir declared ahead of it, so the process has left that
    // folder by the time the folder's owner goes away.
    ~Surroundings()
    {
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        else ::unsetenv("PATH");
        fs::current_path(saved_cwd_);
    }
    // A copy would restore the same state a second time, possibly over a newer setting.
    Surroundings(const Surroundings&) = delete;
    Surroundings& operator=(const Surroundings&) = delete;

private:
    std::optional<std::string> saved_path_;
    fs::path saved_cwd_;
};

// The default mode lets the owner run the file; a case that needs a file that may not be run
// passes its own. Callers do not create the parent folder first and rely on write_file for that.
void write_program(const fs::path& path, fs::perms perms = fs::perms::owner_all)
{
    test_support::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, perms);
}

TEST(LinuxFindOnPath, TakesTheFirstExecutableFileOnIt)
{
    struct Case {
        const char* name;
        // Lays out folders under the root and returns PATH, or nothing to leave it unset.
        std::function<std::optional<std::string>(const fs::path& root)> prepare;
        // Where the program is found, below the root.
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"the first folder that has it",
         [](const fs::path& r) {
             fs::create_directories(r / "a");
             write_program(r / "b" / "tool");
             write_program(r / "c" / "tool");
             // Folder a exists without the program, while b and c both have it, so finding b shows
             // that misses are skipped and the first match wins.
             return (r / "a").string() + ":" + (r / "b").string() + ":" + (r / "c").string();
         },
         "b/tool"},
        {"a file that may not be run is passed over",
         [](const fs::path& r) {
             write_program(r / "a" / "tool", fs::perms::owner_read | fs::perms::owner_write);
             write_program(r / "b" / "tool");
             return (r / "a").string() + ":" + (r / "b").string();
         },
         "b/tool"},
        {"so is a folder of that name",
         [](const fs::path& r) {
             fs::create_directories(r / "a" / "tool");
             write_program(r / "b" / "tool");
             return (r / "a").string() + ":" + (r / "b").string();
         },
         "b/tool"},
        {"empty entries are not the current folder",
         [](const fs::path& r) {
             write_program(r / "tool"); // the current folder is the root
             fs::create_directories(r / "a");
             // Gives two empty entries before the folder and one after it.
             return "::" + (r / "a").string() + ":";
         },
         std::nullopt},
        {"nowhere on PATH",
         [](const fs::path& r) {
             fs::create_directories(r / "a");
             return (r / "a").string();
         },
         std::nullopt},
        {"PATH unset",
         [](const fs::path& r) -> std::optional<std::string> {
             // A runnable file waits in the current folder, so finding nothing shows that an unset
             // PATH does not fall back to it.
             write_program(r / "tool");
             return std::nullopt;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir root;
        // Must come before the guard, which needs the returned PATH and changes into the root.
        const auto path = c.prepare(root.path());
        const Surroundings surroundings(path, root.path());
        const auto found = platform::linux_impl::find_on_path("tool");
        if (c.found) {
            ASSERT_TRUE(found);
            EXPECT_EQ(fs::path(*found), root.path() / *c.found);
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}

} // namespace
