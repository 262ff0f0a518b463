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

TEST(Win32Files, ReadOnlyFilesAreRemovedCopiedFromAndReplaced)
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

    // Copying over a read-only file replaces it (Windows refuses while the flag is set;
    // wine does not, so here only the outcome shows): it takes the source's attributes.
    test_support::write_file(dir / "new.js", "new");
    ASSERT_TRUE(platform::copy_file(dir / "new.js", dir / "kept.js"));
    EXPECT_EQ(test_support::read_file(dir / "kept.js"), "new");
    EXPECT_EQ(::GetFileAttributesW((dir / "kept.js").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    // A copy that fails leaves the read-only file as it was, flag and all.
    make_read_only(dir / "backup.js");
    ASSERT_FALSE(platform::copy_file(dir / "absent.js", dir / "backup.js"));
    EXPECT_EQ(test_support::read_file(dir / "backup.js"), "old");
    EXPECT_NE(::GetFileAttributesW((dir / "backup.js").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

} // namespace
