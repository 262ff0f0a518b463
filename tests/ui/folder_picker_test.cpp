#include "platform/folder_picker.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Puts only `folder` on PATH for the lifetime of the object.
class PathOverride {
public:
    explicit PathOverride(const fs::path& folder)
    {
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~PathOverride()
    {
        if (saved_) ::setenv("PATH", saved_->c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    std::optional<std::string> saved_;
};

void write_script(const fs::path& path, const std::string& body)
{
    test_support::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(UiFolderPicker, RunsTheFirstChooserFoundWithoutAShell)
{
    struct Case {
        const char* name;
        std::string zenity;  // empty: not installed
        std::string kdialog; // empty: not installed
        std::optional<std::string> picked;
        bool fails;
    };
    const Case cases[] = {
        {"zenity picks", "[ \"$1 $2\" = '--file-selection --directory' ] || exit 9\necho '/home/ü ser/ext'\n", "",
         "/home/ü ser/ext", false},
        {"zenity cancelled", "exit 1\n", "echo /never\n", std::nullopt, false},
        {"zenity prints nothing", "exit 0\n", "", std::nullopt, false},
        {"kdialog only", "", "[ \"$1\" = --getexistingdirectory ] || exit 9\nprintf '/srv/ext\\n'\n", "/srv/ext",
         false},
        {"no chooser", "", "", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir bin;
        if (!c.zenity.empty()) write_script(bin / "zenity", c.zenity);
        if (!c.kdialog.empty()) write_script(bin / "kdialog", c.kdialog);
        PathOverride path(bin.path());
        const auto result = platform::pick_folder();
        if (c.fails) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result) << result.error().outermost();
        EXPECT_EQ(result->has_value(), c.picked.has_value());
        if (c.picked && *result) {
            EXPECT_EQ(**result, fs::path(*c.picked));
        }
    }
}

} // namespace
