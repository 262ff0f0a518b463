/*
 * Tests a JSON reader by comparing its values with those of the nlohmann library and its failures
 * with exact words and positions. parse gives a document whose root leads to the values; each
 * value knows where it ended, and the document lists the repeated members of an object. Members
 * wraps an object for typed access and turns a wrong or missing member into a described failure.
 * Many texts also go through read_agrees_with_parse, which holds the pass without a tape to the
 * same result, so a change to one way of reading must be made in both.
 */
#include "core/json_reader.hpp"

#include "support/json_same.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using core::json::Kind;
using core::json::Members;
using core::json::Value;

using test_support::same_as_library;


TEST(JsonReader, ValuesAreTheLibrarysValues)
{
    const char* const texts[] = {
        "null",
        " true ",
        "false",
        "0",
        "-0",
        "-0.0",
        "18446744073709551615",                  // the largest integer
        "18446744073709551616",                  // a float from here
        "9223372036854775807",
        "-9223372036854775808",                  // the smallest integer
        "-9223372036854775809",                  // a float from here
        "00000000000000000001e0",                // not JSON: leading zeros (refused by both)
        "1.5",
        "1E+2",
        "2e-400",                                // rounds to 0, which is finite
        "123456789012345678901234567890",
        "\"\"",
        "\"a\\\"\\\\\\/\\b\\f\\n\\r\\tz\"",
        "\"\\u00e9\\u65E5\\ud83d\\ude00 \xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"",
        "\"x\\u0000y\"",
        "\"\x7F\"",
        "[]",
        "{}",
        "[1, [2, [3, {}]], \"x\", {\"a\": [true, false, null]}]",
        "{\"a\": 1, \"a\": {\"b\": 2}, \"\\u0061\": [3], \"c\": 4}",
        "\r\n\t {\"k\" :\n1\r}\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto ours = core::json::parse(text);
        // The null callback and the false turn exceptions off: the library then reports bad text
        // as a discarded value, which the next line compares with our own refusal.
        const auto theirs = nlohmann::json::parse(text, nullptr, false);
        ASSERT_EQ(static_cast<bool>(ours), !theirs.is_discarded());
        // A text that both refuse has no values to compare, so agreement on the refusal is enough.
        if (ours) {
            EXPECT_TRUE(same_as_library(ours->root(), theirs)) << theirs.dump();
        }
        // The single pass without a tape hands over the same values.
        EXPECT_TRUE(test_support::read_agrees_with_parse(text));
    }
}

TEST(JsonReader, SyntaxFaultsAreRefusedWithTheirPosition)
{
    struct Case {
        std::string text;
        std::string failure; // how the description starts
    };
    const Case cases[] = {
        {"", "parse error at line 1, column 0: unexpected end of input"},
        {"  \n", "parse error at line 2, column 0: unexpected end of input"},
        {"{", "parse error at line 1, column 1: unexpected end of input"},
        {"{} trailing", "parse error at line 1, column 4: unexpected 't'; expected end of input"},
        {"{}{}", "parse error at line 1, column 3: unexpected '{'"},
        {"{\"a\": 1,}", "parse error at line 1, column 9: unexpected '}'; expected a member name"},
        {"[1,]", "parse error at line 1, column 4: unexpected ']'; expected a value"},
        {"[1 2]", "parse error at line 1, column 4: unexpected '2'; expected ',' or ']'"},
        {"{\"a\" 1}", "parse error at line 1, column 6: unexpected '1'; expected ':'"},
        {"{1: 2}", "parse error at line 1, column 2: unexpected '1'; expected a member name or '}'"},
        {"{\"a\": 1 // comment\n}", "parse error at line 1, column 9: unexpected '/'"},
        {"[1, 2", "parse error at line 1, column 5: unexpected end of input; expected ',' or ']'"},
        {"tru", "parse error at line 1, column 3: invalid literal"},
        {"[nul]", "parse error at line 1, column 5: invalid literal"},
        {"True", "parse error at line 1, column 1: unexpected 'T'; expected a value"},
        {"01", "parse error at line 1, column 2: unexpected '1'; expected end of input"},
        {"-", "parse error at line 1, column 1: unexpected end of input; expected a digit"},
        {"1.", "parse error at line 1, column 2: unexpected end of input; expected a digit after '.'"},
        {"1.e5", "parse error at line 1, column 3: unexpected 'e'"},
        {"1e", "parse error at line 1, column 2: unexpected end of input; expected a digit in the exponent"},
        {"+1", "parse error at line 1, column 1: unexpected '+'"},
        {".5", "parse error at line 1, column 1: unexpected '.'"},
        {"1e400", "parse error at line 1, column 5: number overflow parsing '1e400'"},
        {std::string(1, '-').append(400, '9'), "parse error at line 1, column 401: number overflow"},
        {"\"abc", "parse error at line 1, column 4: unexpected end of input; expected '\"' to end a string"},
        {"\"a\tb\"", "parse error at line 1, column 3: invalid string: control character"},
        {"\n\"a\nb\"", "parse error at line 3, column 0: invalid string: control character"},
        {"\"\\x\"", "parse error at line 1, column 3: invalid string: forbidden character after backslash"},
        {"\"\\u12G4\"", "parse error at line 1, column 7: invalid string: '\\u' must be followed by 4 hex digits"},
        {"\"\\u12\"", "parse error at line 1, column 6: invalid string: '\\u'"},
        {"{\"a\": \"\\ud800\"}", "parse error at line 1, column 13: invalid string: surrogate U+D800..U+DBFF"},
        {"\"\\ud800\\u0041\"", "parse error at line 1, column 13: invalid string: surrogate U+D800..U+DBFF"},
        {"\"\\udc00\"", "parse error at line 1, column 7: invalid string: surrogate U+DC00..U+DFFF"},
        // UTF-8: a stray continuation byte, an overlong form, an encoded surrogate, beyond
        // U+10FFFF, a character cut short by the quote and one cut short by the end.
        {"\"\x80\"", "parse error at line 1, column 2: invalid string: ill-formed UTF-8 byte"},
        {"\"\xC0\xAF\"", "parse error at line 1, column 2: invalid string: ill-formed UTF-8 byte"},
        {"\"\xED\xA0\x80\"", "parse error at line 1, column 3: invalid string: ill-formed UTF-8 byte"},
        {"\"\xF4\x90\x80\x80\"", "parse error at line 1, column 3: invalid string: ill-formed UTF-8 byte"},
        {"\"\xE6\x97\"", "parse error at line 1, column 4: invalid string: ill-formed UTF-8 byte"},
        {"\"\xE6\x97", "parse error at line 1, column 3: unexpected end of input"},
        {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: unexpected a character outside JSON"},
        // A NUL is never JSON; the whole text is searched for one first.
        {std::string("123\0", 4), "NUL character at line 1 column 4"},
        {std::string("{\"version\":\"1.2.3\"}\0{\"version\":\"6.6.6\"}", 40), "NUL character at line 1 column 20"},
        {std::string("{}\n\0 junk", 9), "NUL character at line 2 column 1"},
        {std::string("{\"a\": \"x\0y\"}", 13), "NUL character at line 1 column 9"},
        {std::string("[}\0", 3), "NUL character at line 1 column 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto document = core::json::parse(c.text);
        ASSERT_FALSE(document);
        const std::string failure = core::failure_text(document.error());
        // Compares just as many characters as the case gives, so a case may leave out the end of
        // the description; the full text is printed if they differ.
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
        // The single pass without a tape refuses it in the same words.
        EXPECT_TRUE(test_support::read_agrees_with_parse(c.text));
    }
}

TEST(JsonReader, RecordsEveryRepeatedMemberWithItsPosition)
{
    const auto document = core::json::parse("{\n  \"a\": 1,\n  \"b\": {\"x\": 1, \"x\": 2},\n  \"a\": 3\n}");
    ASSERT_TRUE(document) << core::failure_text(document.error());
    const Value root = document->root();
    // The object answers with the last value, as JSON objects hold one value per name,
    // and lists each name once, where it last occurs.
    EXPECT_EQ(root.find("a")->u64(), 3u);
    EXPECT_EQ(root.find("b")->find("x")->u64(), 2u);
    std::vector<std::string_view> names;
    for (const core::json::Member member : root.members()) names.push_back(member.name());
    EXPECT_EQ(names, (std::vector<std::string_view>{"b", "a"}));

    // duplicates_in answers for the one object it is given: the repeated "x" inside "b" is not
    // among the root's, and a number has none at all.
    const auto top = document->duplicates_in(root);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].member, "a");
    EXPECT_EQ(top[0].position.line, 4u);
    // A repeat is placed at the closing quote of the later name: two spaces, then the quote, "a"
    // and the quote in column 5.
    EXPECT_EQ(top[0].position.column, 5u);
    ASSERT_EQ(document->duplicates_in(*root.find("b")).size(), 1u);
    EXPECT_TRUE(document->duplicates_in(*root.find("a")).empty());

    // Parsing accepts repeats and only records them; it is Members::of that refuses the object,
    // unless the caller passes Repeats::Allow.
    const auto members = Members::of(root);
    ASSERT_FALSE(members);
    EXPECT_EQ(core::failure_text(members.error()), "duplicate member \"a\" at line 4 column 5");
    EXPECT_TRUE(Members::of(root, core::json::Repeats::Allow));
}

TEST(JsonReader, RepeatsAreFoundInLargeObjectsAndUnderEscapes)
{
    // More members than the small-object path takes, out of order, a name written once
    // plainly and once escaped, and a name three times.
    std::string text = "{";
    // Counting down from m40 to m1 keeps the names out of order, so a shortcut for ordered names
    // can't answer here.
    for (int i = 40; i > 0; --i) text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"m7\": \"again\", \"\\u006d12\": \"escaped\", \"m7\": \"last\", \"end\": null}";
    const auto document = core::json::parse(text);
    ASSERT_TRUE(document) << core::failure_text(document.error());
    const Value root = document->root();

    const auto repeats = document->duplicates_in(root);
    ASSERT_EQ(repeats.size(), 3u);
    EXPECT_EQ(repeats[0].member, "m7");
    EXPECT_EQ(repeats[1].member, "m12");
    EXPECT_EQ(repeats[2].member, "m7");
    // The whole text is one line, so columns alone show the order.
    EXPECT_LT(repeats[0].position.column, repeats[1].position.column);
    EXPECT_LT(repeats[1].position.column, repeats[2].position.column);

    EXPECT_EQ(root.find("m7")->string(), "last");
    EXPECT_EQ(root.find("m12")->string(), "escaped");
    // size() counts members as written, 40 + 4 = 44, while walking them gives each name once: the
    // three repeats drop out and 41 remain. Code that sizes something by one and fills it by the
    // other must allow for the difference.
    EXPECT_EQ(root.size(), 44u);
    std::size_t listed = 0;
    for ([[maybe_unused]] const core::json::Member member : root.members()) ++listed;
    EXPECT_EQ(listed, 41u);

    // Names in order are taken as they come; no repeat is invented.
    std::string ordered = "{";
    // From 10 to 59 each number has two digits, so the names rise in text order as well as by
    // value; starting at 1 would put "k10" after "k9" and break that.
    for (int i = 10; i < 60; ++i) ordered += (i > 10 ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    // The closing brace is added to a copy, which leaves the open text ready to take one more
    // member below. That member repeats the very first name, the one furthest back.
    const std::string in_order_text = ordered + "}";
    const auto in_order = core::json::parse(in_order_text);
    ASSERT_TRUE(in_order);
    EXPECT_TRUE(in_order->duplicates_in(in_order->root()).empty());
    EXPECT_TRUE(Members::of(in_order->root()));
    const std::string one_repeat_text = ordered + ", \"k10\": 0}";
    const auto one_repeat = core::json::parse(one_repeat_text);
    ASSERT_TRUE(one_repeat);
    EXPECT_EQ(one_repeat->duplicates_in(one_repeat->root()).size(), 1u);
}

TEST(JsonReader, MemberNamesFindRepeatsAsASetWouldFromObjectToObject)
{
    // Objects of a list mostly repeat one order of names; here each one is the last
    // object's names with a change or two (a name dropped, added, moved, doubled or written
    // with an escape), some long enough for the hash set. Every answer must be a set's.
    const std::vector<std::pair<std::string, std::string>> alphabet = {
        {"\"a\"", "a"},     {"\"b\"", "b"},       {"\"id\"", "id"},           {"\"url\"", "url"},
        {"\"name\"", "name"}, {"\"size\"", "size"}, {"\"\\u0061\"", "a"},     {"\"na\\u006de\"", "name"},
        {"\"ab\"", "ab"},   {"\"ba\"", "ba"},     {"\"digest\"", "digest"}, {"\"\"", ""}};
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("\"m" + std::to_string(i) + "\"");
    // The fixed start makes every run draw the same numbers, so a failing object number can be
    // reproduced.
    std::uint32_t random = 12345;
    const auto next = [&](std::uint32_t below) {
        // Unsigned arithmetic wraps at 32 bits by definition. The low 8 bits are shifted out
        // because in a generator of this kind they repeat after short cycles. The result lies
        // between 0 and below - 1, so below must not be 0; the cases that draw from the list's
        // size check for that first.
        random = random * 1664525u + 1013904223u;
        return (random >> 8) % below;
    };
    std::vector<std::string> names = {"\"a\"", "\"id\"", "\"url\""};
    // One object serves the whole run and is only cleared between lists, so anything it keeps from
    // the last list to speed up the next is put to the test as well.
    core::json::MemberNames seen;
    for (int object = 0; object < 3000; ++object) {
        switch (next(6)) {
        case 0: if (!names.empty()) names.erase(names.begin() + next(static_cast<std::uint32_t>(names.size()))); break;
        // The extra 1 allows a place after the last name and also makes this work on an empty
        // list.
        case 1: names.insert(names.begin() + next(static_cast<std::uint32_t>(names.size() + 1)), alphabet[next(12)].first); break;
        // The draw may pick the last name itself, which leaves the list as it was.
        case 2: if (names.size() > 1) std::swap(names[next(static_cast<std::uint32_t>(names.size()))], names.back()); break;
        // Doubles a name already in the list in the same spelling, so a repeat is certain.
        case 3: if (!names.empty()) names.push_back(names[next(static_cast<std::uint32_t>(names.size()))]); break;
        // Taken in about one object out of 48 (1/6 times 1/8). It adds m0 up to between m19 and
        // m38; when the list still holds such names from an earlier round, the whole block comes
        // in as repeats.
        case 4: if (next(8) == 0) names.insert(names.end(), many.begin(), many.begin() + 20 + next(20)); break;
        default: break; // the same names in the same order
        }
        // Cuts an overgrown list back to between 0 and 7 names, so short lists follow long ones.
        // The new size is always the smaller here, so resize never adds an empty entry without
        // quotes, which would be no valid token text.
        if (names.size() > 60) names.resize(next(8));
        seen.clear();
        std::set<std::string> reference;
        for (const std::string& quoted : names) {
            // The token spans the whole spelling, quotes included, and the last argument tells it
            // whether there is an escape to decode. It is worked out from the backslash, so plain
            // and escaped names each go their own way.
            const core::json::Token token(quoted, Kind::String, 0, quoted.size(), quoted.find('\\') != std::string::npos);
            const bool fresh = reference.insert(*token.string()).second;
            // insert must say true just for a name new to this object. The first difference ends
            // the test, since later lists grow out of this one.
            ASSERT_EQ(seen.insert(token), fresh) << "object " << object << ", name " << quoted;
        }
    }
}

TEST(JsonReader, MemberFaultsNameTheMemberAndWhereItIs)
{
    const auto document = core::json::parse(
        "{\n \"text\": 5,\n \"size\": -1,\n \"big\": 18446744073709551615,\n \"huge\": "
        "18446744073709551616,\n \"frac\": 1.5,\n \"none\": null,\n \"list\": [1]\n}");
    ASSERT_TRUE(document);
    const auto members = Members::of(document->root());
    ASSERT_TRUE(members);

    EXPECT_EQ(members->required_u64("big").value(), 18446744073709551615ull);
    // A null member and an absent one both read as no value; neither is a failure for an optional
    // member.
    EXPECT_EQ(members->optional_string("none").value(), std::nullopt);
    EXPECT_EQ(members->optional_string("absent").value(), std::nullopt);
    EXPECT_EQ(members->required_array("list").value(), 1u);

    const auto text = members->required_string("text");
    ASSERT_FALSE(text);
    EXPECT_EQ(core::failure_text(text.error()),
              "member \"text\": expected a string, found an integer at line 2 column 11");
    // Met while walking the members, the same member is described the same way.
    const core::json::Member first = *members->object().members().begin();
    const auto walked = members->required_string(first);
    ASSERT_FALSE(walked);
    EXPECT_EQ(core::failure_text(walked.error()), core::failure_text(text.error()));
    const auto walked_object = members->required_object(first);
    ASSERT_FALSE(walked_object);
    EXPECT_EQ(core::failure_text(walked_object.error()),
              "member \"text\": expected an object, found an integer at line 2 column 11");

    struct Case {
        const char* name;
        const char* failure;
    };
    // The position is where the value ended. A number ends only when the character after it is
    // read, so "size" is placed at the comma: -1 fills columns 10 and 11, the comma is column 12.
    // null is placed at its last letter, column 13, and the array at its closing bracket, column
    // 12. 18446744073709551616 is one more than 64 bits hold and was read as a float, which is why
    // "huge" is described as one.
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

    const auto missing = members->required_string("version");
    ASSERT_FALSE(missing);
    EXPECT_EQ(core::failure_text(missing.error()), "missing member \"version\" at line 9 column 1");
    const auto not_object = members->required_object("list");
    ASSERT_FALSE(not_object);
    EXPECT_EQ(core::failure_text(not_object.error()),
              "member \"list\": expected an object, found an array at line 8 column 12");
    // Members::of gets a bare value and not a name, so the same fault is told without the "member"
    // part.
    const auto top = Members::of(*members->find("list"));
    ASSERT_FALSE(top);
    EXPECT_EQ(core::failure_text(top.error()), "expected an object, found an array at line 8 column 12");
}

TEST(JsonReader, AnEscapedNulIsAnOrdinaryCharacter)
{
    const auto escaped = core::json::parse("{\"a\": \"x\\u0000y\"}");
    ASSERT_TRUE(escaped) << core::failure_text(escaped.error());
    // The escape is six ordinary characters in the text, so the search for a NUL byte does not
    // find it. The expected string needs its length, 3, because without it the literal would end
    // after "x".
    EXPECT_EQ(escaped->root().find("a")->string(), std::string("x\0y", 3));
}

TEST(JsonReader, NestingStopsAtTheLimitAndNamesTheMember)
{
    const auto nested = [](std::size_t depth, const std::string& inner = "") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const std::size_t limit = core::json::k_max_depth;
    // Exactly the limit is still accepted; the object below counts as a level too, so it gets one
    // array less around it.
    const std::string deepest = nested(limit);
    EXPECT_TRUE(core::json::parse(deepest));
    const std::string deepest_object = nested(limit - 1, "{\"a\": 1}");
    EXPECT_TRUE(core::json::parse(deepest_object));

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
        {"below an escaped member", "{\"x\": [{\"b\\u00f6dy\": " + nested(limit - 1) + "}]}",
         "member \"b\xC3\xB6" "dy\": " + deeper + " at line 1 column 83"},
        {"unclosed", std::string(100'000, '{').insert(1, "\"a\":"), "parse error at line 1, column 7: unexpected '{'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto document = core::json::parse(c.text);
        ASSERT_FALSE(document);
        const std::string failure = core::failure_text(document.error());
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        EXPECT_TRUE(test_support::read_agrees_with_parse(c.text));
    }
    // The loop covers refusals only; this holds both ways of reading to the same values at the
    // deepest level still accepted.
    EXPECT_TRUE(test_support::read_agrees_with_parse(deepest_object));
}

TEST(JsonReader, ValuesKnowWhereTheyEnded)
{
    const auto document = core::json::parse(
        "{\"a/b\": 1,\n \"t~\": {\"x\": [true, {\"y\": null}]},\n \"t~\": [0, {\"z\": 1, \"z\": 2}],\n \"n\": 5}");
    ASSERT_TRUE(document) << core::failure_text(document.error());
    const Value root = document->root();
    // The name is written twice, first with an object and then with an array. find gives the later
    // one, which is why it can be walked as elements.
    const Value t = *root.find("t~");
    std::vector<Value> elements;
    for (const Value element : t.elements()) elements.push_back(element);
    ASSERT_EQ(elements.size(), 2u);
    struct Case {
        const char* what;
        Value value;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"the closing brace", root, 4, 8},
        {"a number ends where the character after it is read", *root.find("a/b"), 1, 10},
        {"the later value of the repeated member", t, 3, 28},
        {"an element", elements[1], 3, 27},
        {"a number before a brace", *elements[1].find("z"), 3, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.position().line, c.line);
        EXPECT_EQ(c.value.position().column, c.column);
    }
    // A number that ends the text ends with it.
    const std::string last = "\n12";
    const auto number = core::json::parse(last);
    // No character follows to end the number, so its position is its own last digit, column 2.
    ASSERT_TRUE(number);
    EXPECT_EQ(number->root().position().line, 2u);
    EXPECT_EQ(number->root().position().column, 2u);

    // What is not there is not found; a value of another kind has no members or elements.
    EXPECT_FALSE(root.find("missing"));
    EXPECT_FALSE(root.find("a~1b"));
    EXPECT_FALSE(t.find("0"));
    EXPECT_FALSE(root.find("n")->find("x"));
    EXPECT_EQ(root.find("n")->size(), 0u);
    EXPECT_EQ(root.find("n")->elements().begin(), root.find("n")->elements().end());
    EXPECT_TRUE(document->duplicates_in(*root.find("n")).empty());
    ASSERT_EQ(document->duplicates_in(elements[1]).size(), 1u);
    EXPECT_EQ(document->duplicates_in(elements[1])[0].member, "z");
}

} // namespace
