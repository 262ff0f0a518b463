#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, Utf8ValidityFollowsRfc3629)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"Türkçe 日本語 😀", true},
        {"\xC0\xAF", false},             // overlong "/"
        {"\xE0\x80\xAF", false},         // overlong, three bytes
        {"\xED\xA0\x80", false},         // UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xE6\x97", false},             // truncated
        {"\x80", false},                 // lone continuation
        {"\xFF", false},
        {std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(core::is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(Unicode, LossyDecodingReplacesEachMaximalBadSequenceOnce)
{
    EXPECT_EQ(core::lossy_utf8("ok"), "ok");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(core::lossy_utf8("a\xE6\x97z"), "a\uFFFDz");
    EXPECT_EQ(core::lossy_utf8("\xFF\xFE"), "\uFFFD\uFFFD");
    EXPECT_EQ(core::lossy_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
}

TEST(Unicode, Utf16ConversionRefusesOrReplacesLoneSurrogates)
{
    EXPECT_EQ(core::utf16_to_utf8(u"D:\\Ext\\日本 😀"), "D:\\Ext\\日本 😀");
    const std::u16string lone = {u'a', char16_t(0xD800), u'b'};
    EXPECT_FALSE(core::utf16_to_utf8(lone).has_value());
    EXPECT_EQ(core::utf16_to_utf8_lossy(lone), "a\uFFFDb");
    EXPECT_EQ(core::utf8_to_utf16_lossy("x😀"), u"x😀");
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly)
{
    EXPECT_EQ(core::trim_unicode_space(" \t v1.4.0 \n"), "v1.4.0");
    EXPECT_EQ(core::trim_unicode_space("\u00A0\u3000x y\u2003\u202F"), "x y");
    EXPECT_EQ(core::trim_unicode_space("   "), "");
    // Zero-width space is not white space in Unicode's sense.
    EXPECT_EQ(core::trim_unicode_space("\u200Bx"), "\u200Bx");
    // A malformed byte at an end stops trimming rather than being eaten.
    EXPECT_EQ(core::trim_unicode_space("x \xE3"), "x \xE3");
}

} // namespace
