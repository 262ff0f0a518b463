#include "platform/mapped_file.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using test_support::TempDir;

TEST(PlatformMappedFile, MapsWholeFilesAndRefusesWhatIsNotOne)
{
    TempDir dir;
    std::string big(300'000, 'x');
    big[0] = '\0';
    big[299'999] = 'y';
    test_support::write_file(dir / "big.bin", big);
    test_support::write_file(dir / "one.bin", "1");
    test_support::write_file(dir / "empty.bin", "");

    struct Case {
        const char* name;
        std::filesystem::path path;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {"a file of several pages", dir / "big.bin", big},
        {"one byte", dir / "one.bin", "1"},
        {"an empty file", dir / "empty.bin", std::nullopt},
        {"a missing file", dir / "absent.bin", std::nullopt},
        {"a folder", dir.path(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = platform::MappedFile::open(c.path);
        ASSERT_EQ(mapped.has_value(), c.content.has_value());
        if (mapped) {
            EXPECT_EQ(std::string(mapped->bytes().begin(), mapped->bytes().end()), *c.content);
        }
    }
    const auto missing = platform::MappedFile::open(dir / "absent.bin");
    EXPECT_NE(missing.error().outermost().find("(os error "), std::string::npos) << missing.error().outermost();
}

TEST(PlatformMappedFile, MappingMovesWithItsOwner)
{
    TempDir dir;
    test_support::write_file(dir / "font.ttf", "glyphs");
    auto mapped = platform::MappedFile::open(dir / "font.ttf");
    ASSERT_TRUE(mapped);
    platform::MappedFile moved = std::move(*mapped);
    EXPECT_TRUE(mapped->bytes().empty());
    EXPECT_EQ(std::string(moved.bytes().begin(), moved.bytes().end()), "glyphs");
    moved = platform::MappedFile::open(dir / "font.ttf").value();
    EXPECT_EQ(moved.bytes().size(), 6u);
}

} // namespace
