#include "platform/files.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using test_support::TempDir;

TEST(PlatformFiles, ReadsWholeFilesAndDescribesFailures)
{
    TempDir dir;
    std::string big(200'000, 'x');
    big[123'456] = '\0';
    test_support::write_file(dir / "big.bin", big);
    EXPECT_EQ(platform::read_file(dir / "big.bin").value(), big);

    const auto missing = platform::read_file(dir / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().outermost().find("(os error "), std::string::npos)
        << missing.error().outermost();
    EXPECT_FALSE(platform::read_file(dir.path()));
}

TEST(PlatformFiles, ReplaceFileContentsLeavesOnlyTheNewFile)
{
    TempDir dir;
    const auto target = dir / "config.json";
    ASSERT_TRUE(platform::replace_file_contents(target, "first"));
    ASSERT_TRUE(platform::replace_file_contents(target, "second, longer"));
    EXPECT_EQ(test_support::read_file(target), "second, longer");
    ASSERT_TRUE(platform::replace_file_contents(target, ""));
    EXPECT_EQ(test_support::read_file(target), "");

    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{"config.json"});
}

TEST(PlatformFiles, FailedReplaceKeepsTheOldContentAndCleansUp)
{
    TempDir dir;
    // A folder where the file should be: the final rename cannot replace it.
    std::filesystem::create_directories(dir / "config.json" / "inner");
    const auto result = platform::replace_file_contents(dir / "config.json", "new");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().outermost().find("(os error "), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config.json" / "inner"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);

    EXPECT_FALSE(platform::replace_file_contents(dir / "no-such-folder" / "config.json", "x"));
}

} // namespace
