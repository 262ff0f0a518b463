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
        // The parser itself takes a NUL for the end of the text.
        std::string("123\0", 4),
        std::string("{\"version\":\"1.2.3\"}\0{\"version\":\"6.6.6\"}", 40),
        std::string("{}\n\0 junk", 9),
        std::string("{\"a\": \"x\0y\"}", 13),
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

TEST(JsonReader, ANulEndsNothingAndIsRefusedWhereItIs)
{
    const auto document = core::json::parse(std::string("{\"version\": \"1.2.3\"}\n  \0{\"version\": \"6.6.6\"}", 44));
    ASSERT_FALSE(document);
    EXPECT_EQ(core::failure_text(document.error()), "NUL character at line 2 column 3");
    // An escaped NUL is an ordinary character of a string.
    const auto escaped = core::json::parse("{\"a\": \"x\\u0000y\"}");
    ASSERT_TRUE(escaped) << core::failure_text(escaped.error());
    EXPECT_EQ(escaped->root()["a"], std::string("x\0y", 3));
}

TEST(JsonReader, NestingStopsAtTheLimitAndNamesTheMember)
{
    const auto nested = [](std::size_t depth, const std::string& inner = "") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const std::size_t limit = core::json::k_max_depth;
    EXPECT_TRUE(core::json::parse(nested(limit)));
    EXPECT_TRUE(core::json::parse(nested(limit - 1, "{\"a\": 1}")));

    struct Case {
        const char* what;
        std::string text;
        std::string failure;
    };
    const std::string deeper = "nested deeper than " + std::to_string(limit) + " levels";
    const Case cases[] = {
        {"arrays", nested(limit + 1), deeper + " at line 1 column 65"},
        {"far too deep", nested(100'000), deeper + " at line 1 column 65"},
        {"an object one level too deep", nested(limit, "{}"), deeper + " at line 1 column 65"},
        {"inside a member", "{\"release\": {\"assets\":\n" + nested(limit) + "}}",
         "member \"assets\": " + deeper + " at line 2 column 63"},
        // Arrays inside the member: the member around them is named.
        {"below a member", "{\"x\": [{\"body\": " + nested(limit - 1) + "}]}",
         "member \"body\": " + deeper + " at line 1 column 78"},
        {"unclosed", std::string(100'000, '{').insert(1, "\"a\":"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto document = core::json::parse(c.text);
        ASSERT_FALSE(document);
        if (!c.failure.empty()) {
            EXPECT_EQ(core::failure_text(document.error()), c.failure);
        }
    }
}

TEST(JsonReader, PositionsAndRepeatsAreFoundThroughPointers)
{
    // Keys that need escaping in a pointer, a repeated member whose later value is an
    // array, and an element of an array inside an object.
    const auto document = core::json::parse(
        "{\"a/b\": 1,\n \"t~\": {\"x\": [true, {\"y\": null}]},\n \"t~\": [0, {\"z\": 1, \"z\": 2}],\n \"n\": 5}");
    ASSERT_TRUE(document) << core::failure_text(document.error());
    struct Case {
        const char* pointer;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"", 4, 8},         // the closing brace
        {"/a~1b", 1, 10},   // a number ends where the character after it is read
        {"/t~0", 3, 28},    // the later value of the repeated member
        {"/t~0/1", 3, 27},
        {"/t~0/1/z", 3, 27},
        {"/n", 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        const auto position = document->position_of(Pointer(c.pointer));
        EXPECT_EQ(position.line, c.line);
        EXPECT_EQ(position.column, c.column);
    }
    // What is not there has no position and no repeats.
    for (const char* absent : {"/missing", "/t~0/2", "/t~0/01", "/t~0/x", "/n/0", "/t~0/1/z/q"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(document->position_of(Pointer(absent)).line, 1u);
        EXPECT_EQ(document->position_of(Pointer(absent)).column, 0u);
        EXPECT_TRUE(document->duplicates_in(Pointer(absent)).empty());
    }
    ASSERT_EQ(document->duplicates_in(Pointer("")).size(), 1u);
    EXPECT_EQ(document->duplicates_in(Pointer(""))[0].member, "t~");
    ASSERT_EQ(document->duplicates_in(Pointer("/t~0/1")).size(), 1u);
    EXPECT_EQ(document->duplicates_in(Pointer("/t~0/1"))[0].member, "z");
}

} // namespace
