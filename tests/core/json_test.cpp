/*
 * Tests parsing into an ordered Value tree, reading its members and writing it out again. parse
 * refuses a repeated member or a byte-order mark unless Options allow it, and the document it
 * returns keeps the list of repeats and answers where a value ended. Members therefore takes the
 * document together with the value, to place its failures. Most refusals go through failure_of,
 * which reduces a parse to one string, and the last test holds core::json::write to the text of
 * dump() and to the failures of its sink.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::json::Members;
using core::json::Options;
using core::json::Repeats;
using core::json::Value;

// Gives a fixed word for accepted text instead of failing itself, so a text wrongly accepted shows
// up in the caller's comparison, and EXPECT_NE against that word checks for a refusal of whatever
// wording.
std::string failure_of(std::string_view text, Options options = {})
{
    const auto document = core::json::parse(text, options);
    if (document) return "(accepted)";
    return core::failure_text(document.error());
}

TEST(Json, ValuesAreTheLibrarysValues)
{
    const char* const texts[] = {
        "null", " true ", "false", "0", "-0.0", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "1.5", "1E+2", "2e-400", "123456789012345678901234567890",
        "\"\"", "\"a\\\"\\\\\\/\\b\\f\\n\\r\\tz\"", "\"\\u00e9\\ud83d\\ude00 \xC3\xA9\xF0\x9F\x98\x80\"",
        "\"x\\u0000y\"", "[]", "{}", "[1, [2, [3, {}]], \"x\", {\"a\": [true, false, null]}]",
        "\r\n\t {\"k\" :\n1\r, \"b\": {}}\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto ours = core::json::parse(text);
        ASSERT_TRUE(ours) << core::failure_text(ours.error());
        // Value::parse is the value type's own parser and serves as the reference; each text here
        // is valid, so there is no refusal to compare.
        EXPECT_EQ(ours->root(), Value::parse(text));
    }
    // Integers keep their kind: a non-negative one is unsigned, "-0" included.
    EXPECT_TRUE(core::json::parse("-0")->root().is_number_unsigned());
    EXPECT_TRUE(core::json::parse("18446744073709551615")->root().is_number_unsigned());
    EXPECT_TRUE(core::json::parse("18446744073709551616")->root().is_number_float());
    EXPECT_FALSE(core::json::parse("-1")->root().is_number_unsigned());
    // Members stay in text order.
    const auto ordered = core::json::parse("{\"z\": 1, \"a\": 2, \"m\": 3}");
    // The names are neither in rising nor in falling order, so a sorted container could not give
    // this text by chance.
    EXPECT_EQ(ordered->root().dump(), "{\"z\":1,\"a\":2,\"m\":3}");
}

TEST(Json, FaultsAreRefusedWithTheirPosition)
{
    struct Case {
        std::string text;
        std::string failure; // how the description starts
    };
    const Case cases[] = {
        {"", "parse error at line 1, column 0: "},
        {"  \n", "parse error at line 2, column 0: "},
        {"{", "parse error at line 1, column 1: "},
        {"{} trailing", "parse error at line 1, column 6: invalid literal"},
        {"{\"a\": 1,}", "parse error at line 1, column 9: "},
        {"[1 2]", "parse error at line 1, column 4: "},
        {"{\"a\": 1 // comment\n}", "parse error at line 1, column 9: "},
        {"\n\n  tru", "parse error at line 3, column 5: invalid literal"},
        {"[1,]", "parse error at line 1, column 4: unexpected ']'; expected '[', '{', or a literal"},
        {"\"\\x\"", "parse error at line 1, column 3: invalid string: forbidden character after backslash"},
        {"01", "parse error at line 1, column 2: "},
        {"1e400", "parse error at line 1, column 5: number overflow parsing '1e400'"},
        {std::string(1, '-').append(400, '9'), "parse error at line 1, column 401: number overflow"},
        {"\"a\tb\"", "parse error at line 1, column 3: invalid string: control character"},
        {"{\"a\": \"\\ud800\"}", "parse error at line 1, column 14: invalid string: surrogate U+D800..U+DBFF"},
        {"\"\xC0\xAF\"", "parse error at line 1, column 2: invalid string: ill-formed UTF-8 byte"},
        {"\"\xED\xA0\x80\"", "parse error at line 1, column 3: invalid string: ill-formed UTF-8 byte"},
        // A byte-order mark, unless the caller takes one.
        {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: unexpected byte-order mark"},
        // A NUL is never JSON; the whole text is searched for one first.
        {std::string("123\0", 4), "NUL character at line 1 column 4"},
        {std::string("{\"version\":\"1.2.3\"}\0{\"version\":\"6.6.6\"}", 40), "NUL character at line 1 column 20"},
        {std::string("{}\n\0 junk", 9), "NUL character at line 2 column 1"},
        {std::string("[}\0", 3), "NUL character at line 1 column 3"},
        // A repeated member, as soon as its name is read.
        {"{\n  \"a\": 1,\n  \"b\": {\"x\": 1},\n  \"a\": 3\n}", "duplicate member \"a\" at line 4 column 5"},
        {"[{\"a\": 1, \"\\u0061\": 2}]", "duplicate member \"a\" at line 1 column 18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const std::string failure = failure_of(c.text);
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
    }
    // The position tells where; the text it stopped in is not repeated, however long.
    EXPECT_EQ(failure_of("[\"" + std::string(100'000, 'a') + "\\x\"]"),
              "parse error at line 1, column 100004: invalid string: forbidden character after backslash");
}

TEST(Json, RepeatsAreFoundInLargeObjects)
{
    // More members than a scan takes, then a repeat written with an escape.
    std::string text = "{";
    // Each member ends with a comma, which leaves the object open so that it can be closed either
    // cleanly or with a repeat.
    for (int i = 40; i > 0; --i) text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    const std::string clean = text + "\"end\": null}";
    EXPECT_TRUE(core::json::parse(clean));
    // Only the 17 characters of "duplicate member " are compared, since the position depends on
    // the length of the generated text.
    EXPECT_EQ(failure_of(text + "\"\\u006d12\": 0}").substr(0, 17), "duplicate member ");

    // Kept on request: the last value in the first one's place, and the repeat listed.
    const std::string repeated = "{\"a\": 1, \"b\": {\"x\": 1, \"x\": 2},\n \"a\": [3], \"c/~\": [{}, {\"y\": 1, \"y\": 2}]}";
    // With KeepLast a repeat is no failure. "a" keeps its first place in front of "b" but holds
    // [3], and the repeats are listed in the order their names are read, so the one inside "b"
    // comes before the one of "a".
    const auto kept = core::json::parse(repeated, {.repeats = Repeats::KeepLast});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->root().dump(), "{\"a\":[3],\"b\":{\"x\":2},\"c/~\":[{},{\"y\":2}]}");
    ASSERT_EQ(kept->repeats().size(), 3u);
    // The object is named by a JSON Pointer, in which "/" inside a name is written ~1 and "~" is
    // written ~0. "c/~" becomes "c~1~0", and the final 1 is the index of the second array element.
    EXPECT_EQ(kept->repeats()[2].object, "/c~1~0/1");
    EXPECT_EQ(kept->repeats()[0].member, "x");
    EXPECT_EQ(kept->repeats()[0].object, "/b");
    EXPECT_EQ(kept->repeats()[1].member, "a");
    EXPECT_EQ(kept->repeats()[1].object, "");
    EXPECT_EQ(kept->repeats()[1].position.line, 2u);
    // This is the closing quote of the second "a"; the value's own position, checked below, is the
    // closing bracket in column 9.
    EXPECT_EQ(kept->repeats()[1].position.column, 4u);
    // The kept value is placed where it occurs last.
    EXPECT_EQ(kept->position_of(kept->root()["a"]).column, 9u);
}

TEST(Json, AByteOrderMarkOnlyWhereAllowed)
{
    const std::string text = "\xEF\xBB\xBF{\n\"a\": true}";
    const auto read = core::json::parse(text, {.byte_order_mark = true});
    ASSERT_TRUE(read) << core::failure_text(read.error());
    EXPECT_EQ(read->root().dump(), "{\"a\":true}");
    // Positions still count the mark's bytes.
    EXPECT_EQ(read->position_of(read->root()).line, 2u);
    EXPECT_EQ(read->position_of(read->root()).column, 10u);
    EXPECT_EQ(failure_of(text), "parse error at line 1, column 1: unexpected byte-order mark");
    // One, and only at the start.
    EXPECT_EQ(failure_of("\xEF\xBB\xBF\xEF\xBB\xBF{}", {.byte_order_mark = true}).substr(0, 34),
              "parse error at line 1, column 4: u");
    // A space in front is enough for the mark to be refused, even with the option on.
    EXPECT_NE(failure_of(" \xEF\xBB\xBF{}", {.byte_order_mark = true}), "(accepted)");
    // The mark alone is not a document: the input ends after its three bytes, without a value.
    EXPECT_EQ(failure_of("\xEF\xBB\xBF", {.byte_order_mark = true}).substr(0, 33), "parse error at line 1, column 3: ");
}

TEST(Json, MemberFaultsNameTheMemberAndWhereItIs)
{
    const std::string text = "{\n \"text\": 5,\n \"size\": -1,\n \"big\": 18446744073709551615,\n \"huge\": "
                             "18446744073709551616,\n \"frac\": 1.5,\n \"none\": null,\n \"list\": [1]\n}";
    const auto document = core::json::parse(text);
    ASSERT_TRUE(document);
    // Positions are asked of the document and not of the value, so Members needs both, and the
    // value has to come from that same document.
    const auto members = Members::of(*document, document->root());
    ASSERT_TRUE(members);

    EXPECT_EQ(members->required_u64("big").value(), 18446744073709551615ull);
    // null and absent both count as no value for an optional member.
    EXPECT_EQ(members->optional_string("none").value(), std::nullopt);
    EXPECT_EQ(members->optional_string("absent").value(), std::nullopt);
    EXPECT_EQ(members->required_array("list").value()->size(), 1u);

    struct Case {
        const char* name;
        const char* failure;
    };
    // A number is placed at the character that ends it, here the comma, while null and the array
    // are placed at their own last character. The digits of "huge" fill columns 10 to 29, so the
    // comma is column 30.
    const Case cases[] = {
        {"size", "member \"size\": expected a non-negative 64-bit integer, found a negative integer at line 3 column 12"},
        {"huge", "member \"huge\": expected a non-negative 64-bit integer, found a floating-point number at line 5 "
                 "column 30"},
        {"frac", "member \"frac\": expected a non-negative 64-bit integer, found a floating-point number at line 6 "
                 "column 13"},
        {"none", "member \"none\": expected a non-negative 64-bit integer, found null at line 7 column 13"},
        {"list", "member \"list\": expected a non-negative 64-bit integer, found an array at line 8 column 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto number = members->required_u64(c.name);
        ASSERT_FALSE(number);
        EXPECT_EQ(core::failure_text(number.error()), c.failure);
    }
    const auto wrong = members->required_string("text");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(core::failure_text(wrong.error()), "member \"text\": expected a string, found an integer at line 2 column 11");

    const auto missing = members->required_string("version");
    ASSERT_FALSE(missing);
    EXPECT_EQ(core::failure_text(missing.error()), "missing member \"version\" at line 9 column 1");
    const auto not_object = members->required_object("list");
    ASSERT_FALSE(not_object);
    EXPECT_EQ(core::failure_text(not_object.error()),
              "member \"list\": expected an object, found an array at line 8 column 12");
    const auto top = Members::of(*document, *members->find("list"));
    ASSERT_FALSE(top);
    EXPECT_EQ(core::failure_text(top.error()), "expected an object, found an array at line 8 column 12");
}

TEST(Json, ValuesKnowWhereTheyEnded)
{
    const auto document = core::json::parse(
        "{\"a/b\": 1,\n \"t~\": [0, {\"y\": null, \"z\": [true, {\"q\": \"w\"}]}],\n \"n\": 5}");
    ASSERT_TRUE(document) << core::failure_text(document.error());
    const Value& root = document->root();
    struct Case {
        const char* what;
        // A reference, so that position_of is asked about the value inside the document's own tree
        // and not about a copy of it.
        const Value& value;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"the closing brace", root, 3, 8},
        {"a number ends where the character after it is read", root["a/b"], 1, 10},
        {"an array", root["t~"], 2, 48},
        {"an element", root["t~"][1], 2, 47},
        {"a literal ends with its last letter", root["t~"][1]["y"], 2, 21},
        {"deep inside", root["t~"][1]["z"][1]["q"], 2, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(document->position_of(c.value).line, c.line);
        EXPECT_EQ(document->position_of(c.value).column, c.column);
    }
    // A number that ends the text ends with it.
    const auto number = core::json::parse("\n12");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->position_of(number->root()).line, 2u);
    EXPECT_EQ(number->position_of(number->root()).column, 2u);
}

TEST(Json, NestingStopsAtTheLimitAndNamesTheMember)
{
    const auto nested = [](std::size_t depth, const std::string& inner = "") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    // The expected columns below hold for a limit of 64 and must follow a change of k_max_depth.
    // Arrays and objects count alike, so an object at the last level gets limit - 1 arrays around
    // it.
    const std::size_t limit = core::json::k_max_depth;
    EXPECT_TRUE(core::json::parse(nested(limit)));
    EXPECT_TRUE(core::json::parse(nested(limit - 1, "{\"a\": 1}")));

    const std::string deeper = "nested deeper than " + std::to_string(limit) + " levels";
    struct Case {
        const char* what;
        std::string text;
        std::string failure;
    };
    const Case cases[] = {
        {"arrays", nested(limit + 1), deeper + " at line 1 column 65"},
        // Refused at level 65 as it is read: no stack grows with the text.
        {"ten million deep", std::string(10'000'000, '['), deeper + " at line 1 column 65"},
        {"an object one level too deep", nested(limit, "{}"), deeper + " at line 1 column 65"},
        {"inside a member", "{\"release\": {\"assets\":\n" + nested(limit) + "}}",
         "member \"assets\": " + deeper + " at line 2 column 63"},
        {"below a member", "{\"x\": [{\"body\": " + nested(limit - 1) + "}]}",
         "member \"body\": " + deeper + " at line 1 column 78"},
        {"below an escaped member", "{\"x\": [{\"b\\u00f6dy\": " + nested(limit - 1) + "}]}",
         "member \"b\xC3\xB6" "dy\": " + deeper + " at line 1 column 83"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole failure has to match here, so nothing may follow the position.
        EXPECT_EQ(failure_of(c.text), c.failure);
    }
}

} // namespace

// The text a sink receives is dump()'s to the byte, however many pieces it comes in, and a
// sink that fails ends the writing with its failure.
TEST(JsonWrite, HandsOnDumpsTextAndStopsAtTheSinksFailure)
{
    Value document = Value::object();
    // Refers to the object's own list of members, so what is added through it, here or further
    // down, lands in document. emplace_back does not look for an existing name, so the names used
    // must differ.
    auto& members = document.get_ref<Value::object_t&>();
    members.emplace_back("z", "\xC3\xA9 \"q\" \x01");
    members.emplace_back("a", Value::array({1, nullptr, Value::object(), Value::array()}));
    Value many = Value::object();
    // 5000 members make the text long enough to reach the sink in more than one piece, which is
    // checked below.
    for (int i = 0; i < 5000; ++i) many.get_ref<Value::object_t&>().emplace_back("file" + std::to_string(i), i);
    members.emplace_back("many", std::move(many));

    for (const int indent : {1, 2}) {
        std::string text;
        int pieces = 0;
        // An empty Result tells write to go on. The pieces are joined in the order they come, as
        // no single one is a complete text.
        const auto written = core::json::write(document, indent, [&](std::string_view piece) -> core::Result<> {
            text += piece;
            ++pieces;
            return {};
        });
        ASSERT_TRUE(written) << core::failure_text(written.error());
        // The reference uses the same indent, leaves non-ASCII characters unescaped and is strict
        // about UTF-8, so the two texts can be compared byte for byte.
        EXPECT_EQ(text, document.dump(indent, ' ', false, Value::error_handler_t::strict));
        EXPECT_GT(pieces, 1);
    }

    int calls = 0;
    const auto refused = core::json::write(document, 2, [&](std::string_view) -> core::Result<> {
        ++calls;
        return core::fail("disk full");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(core::failure_text(refused.error()), "disk full");
    // One call means that no further piece is offered after a refusal, not even what was still
    // waiting to be written. The sink's failure also comes back without any context added.
    EXPECT_EQ(calls, 1);

    // Not UTF-8: no JSON form, whatever went out before it.
    members.emplace_back("bad", "\xC3\x28");
    const auto invalid = core::json::write(document, 2, [](std::string_view) -> core::Result<> { return {}; });
    ASSERT_FALSE(invalid);
    EXPECT_EQ(core::failure_text(invalid.error()), "text contains invalid UTF-8 characters");
}
