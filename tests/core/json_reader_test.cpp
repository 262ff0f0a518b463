#include "core/json_reader.hpp"

#include <gtest/gtest.h>

namespace {

using core::json::Members;
using core::json::Pointer;

TEST(JsonReader, RecordsEveryRepeatedMemberWithItsPosition)
{
    const auto document = core::json::parse("{\n  \"a\": 1,\n  \"b\": {\"x\": 1, \"x\": 2},\n  \"a\": 3\n}");
    ASSERT_TRUE(document) << core::failure_text(document.error());
    // The object keeps the last value, as JSON objects hold one value per name.
    EXPECT_EQ(document->root()["a"], 3);
    EXPECT_EQ(document->root()["b"]["x"], 2);

    const auto top = document->duplicates_in(Pointer(""));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].member, "a");
    EXPECT_EQ(top[0].position.line, 4u);
    ASSERT_EQ(document->duplicates_in(Pointer("/b")).size(), 1u);

    const auto members = Members::of(*document, Pointer(""));
    ASSERT_FALSE(members);
    EXPECT_EQ(core::failure_text(members.error()).substr(0, 30), "duplicate member \"a\" at line 4");
    EXPECT_TRUE(Members::of(*document, Pointer(""), core::json::Repeats::Allow));
}

TEST(JsonReader, SyntaxFaultsAreRefusedWithTheirPosition)
{
    const std::string cases[] = {
        "",
        "{",
        "{} trailing",
        "{}{}",
        "{\"a\": 1,}",
        "{\"a\": \"\xFF\"}",
        "{\"a\": \"\\ud800\"}",
        "{\"a\": 1 // comment\n}",
        "[1, 2",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        const auto document = core::json::parse(text);
        ASSERT_FALSE(document);
        EXPECT_NE(core::failure_text(document.error()).find("line"), std::string::npos)
            << core::failure_text(document.error());
    }
    EXPECT_TRUE(core::json::parse(" {\"a\": [1, {\"b\": null}]} \n\t"));
}

TEST(JsonReader, MemberFaultsNameTheMemberAndWhereItIs)
{
    const auto document = core::json::parse(
        "{\n \"text\": 5,\n \"size\": -1,\n \"big\": 18446744073709551615,\n \"huge\": "
        "18446744073709551616,\n \"frac\": 1.5,\n \"none\": null,\n \"list\": [1]\n}");
    ASSERT_TRUE(document);
    const auto members = Members::of(*document, Pointer(""));
    ASSERT_TRUE(members);

    EXPECT_EQ(members->required_u64("big").value(), 18446744073709551615ull);
    EXPECT_EQ(members->optional_string("none").value(), std::nullopt);
    EXPECT_EQ(members->optional_string("absent").value(), std::nullopt);
    EXPECT_EQ(members->required_array("list").value(), 1u);

    const auto text = members->required_string("text");
    ASSERT_FALSE(text);
    EXPECT_EQ(core::failure_text(text.error()),
              "member \"text\": expected a string, found an integer at line 2 column 11");

    for (const char* name : {"size", "huge", "frac", "none", "list"}) {
        SCOPED_TRACE(name);
        const auto number = members->required_u64(name);
        ASSERT_FALSE(number);
        EXPECT_NE(core::failure_text(number.error()).find(std::string("\"") + name + "\""),
                  std::string::npos);
    }

    const auto missing = members->required_string("version");
    ASSERT_FALSE(missing);
    EXPECT_EQ(core::failure_text(missing.error()), "missing member \"version\" at line 9 column 1");
}

} // namespace
