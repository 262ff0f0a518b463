// The file operations of the install transaction on read-only files, as wine's NTFS
// emulation (and Windows) treat them.
#include "platform/files.hpp"

#include "support/temp_dir.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using test_support::TempDir;

void make_read_only(const std::filesystem::path& path)
{
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(Win32Files, ReadOnlyFilesAreRemovedAndCopiedFrom)
{
    TempDir dir;
    test_support::write_file(dir / "kept.js", "old");
    test_support::write_file(dir / "gone.js", "old");
    make_read_only(dir / "kept.js");
    make_read_only(dir / "gone.js");

    // Removing a read-only file works (the flag is cleared first).
    ASSERT_TRUE(platform::remove_file(dir / "gone.js"));
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.js"));

    // A read-only file can be read and copied from, as a backup or snapshot does.
    ASSERT_TRUE(platform::copy_file(dir / "kept.js", dir / "backup.js"));
    EXPECT_EQ(test_support::read_file(dir / "backup.js"), "old");
}

} // namespace
