#include "core/path_text.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(PathText, Utf8RoundTrip)
{
    for (const std::string text : {"D:\\Extensions\\updater", "/home/ana/Extensões/日本", ""}) {
        SCOPED_TRACE(text);
        const auto path = core::path_from_utf8(text);
        EXPECT_EQ(core::utf8_of(path), text);
        EXPECT_EQ(core::display(path), text);
    }
}

TEST(PathText, PathWithoutUtf8FormIsShownLossily)
{
    std::filesystem::path path;
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>)
        path = std::wstring{L'a', wchar_t(0xDC00), L'b'};
    else
        path = std::string("a\xFF" "b");
    EXPECT_FALSE(core::utf8_of(path).has_value());
    EXPECT_EQ(core::display(path), "a\uFFFDb");
}

} // namespace
