/*
 * Checks the JSON reader by parsing small texts and comparing the success flag and the value
 * written back with what is expected. Cases pass through one helper, which feeds the same bytes to
 * Json::parse and to appendCanonicalText, so the two must agree on what is accepted and on the
 * resulting text. Where the written text hides a difference, such as a negative zero, an infinity
 * or a repeated key, a test inspects the parsed value directly. The tests share no state and can
 * run in any order.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/json_canonical.h"

namespace kst {
namespace {

// The flag is needed beside the dump because "null" is ambiguous: the literal null, an overflowed
// number and a failed read are all written that way. The text is a std::string so that a case can
// hold NUL bytes.
struct ReadCase {
    std::string text;
    bool ok;
    std::string dump;  // what the value read writes back; "null" on failure
};

// The closing text is repeated whole, so a piece that opens two containers must close them in
// reverse: "[{\"k\":" pairs with "}]". Depth counts repetitions, not containers; 100 of that pair
// make 200 levels.
std::string nested(int depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

void expectReads(const ReadCase& c) {
    // Starts as the opposite of the expected result, so a parse that never sets the flag fails the
    // check.
    bool ok = !c.ok;
    const Json value = Json::parse(c.text.data(), c.text.size(), &ok);
    EXPECT_EQ(ok, c.ok) << "text: " << c.text;
    EXPECT_EQ(value.dump(), c.dump) << "text: " << c.text;
    // An infinite number also dumps as "null", so the kind is what shows that a failed read leaves
    // a real null and no partial value.
    if (!c.ok) {
        EXPECT_EQ(value.kind(), Json::Null);
    }
    // The one-pass transcoder follows the same grammar: the same text, or
    // failure with nothing appended.
    std::string canonical = "kept";
    EXPECT_EQ(appendCanonicalText(c.text.data(), c.text.size(), canonical), c.ok) << "text: " << c.text;
    EXPECT_EQ(canonical, c.ok ? "kept" + c.dump : "kept") << "text: " << c.text;
}

// Space, tab, carriage return and line feed are skipped around values; form feed and vertical tab
// are not. After the value nothing but white space may follow, and a NUL inside the given length
// counts as an ordinary stray byte.
TEST(JsonReader, WhiteSpaceAndTrailingBytes) {
    const ReadCase cases[] = {
        {"", false, "null"},
        {" \t\r\n", false, "null"},
        {" \t\r\n1 \t\r\n", true, "1"},
        {"\f1", false, "null"},
        {"1\v", false, "null"},
        {"null", true, "null"},
        {"true1", false, "null"},
        {"12abc", false, "null"},
        {"{} {}", false, "null"},
        {std::string("[1]\0", 4), false, "null"},
        {std::string("\0", 1), false, "null"},
        {"[ ]", true, "[]"},
        {"{ \n }", true, "{}"},
        {" [ 1 , { \"a\" : 2 } ] ", true, R"([1,{"a":2}])"},
    };
    for (const ReadCase& c : cases) expectReads(c);
}

// Literals match in lower case only, and a leftover byte fails the whole text: "nulll" is null
// followed by a stray l.
TEST(JsonReader, Literals) {
    const ReadCase cases[] = {
        {"true", true, "true"},   {"false", true, "false"}, {"null", true, "null"},
        {"tru", false, "null"},   {"True", false, "null"},  {"nul", false, "null"},
        {"[true,false,null]", true, "[true,false,null]"},   {"[truefalse]", false, "null"},
        {"nulll", false, "null"},
    };
    for (const ReadCase& c : cases) expectReads(c);
}

TEST(JsonReader, ArraysAndObjects) {
    const ReadCase cases[] = {
        {"[1,]", false, "null"},
        {"[,1]", false, "null"},
        {"[1 2]", false, "null"},
        {"[1", false, "null"},
        {"[", false, "null"},
        {"]", false, "null"},
        {"{,}", false, "null"},
        {R"({"a":1,})", false, "null"},
        {R"({"a"})", false, "null"},
        {R"({"a":})", false, "null"},
        {R"({"a" 1})", false, "null"},
        {R"({a:1})", false, "null"},
        {R"({1:1})", false, "null"},
        {R"({"a":1 "b":2})", false, "null"},
        {R"({"a":1)", false, "null"},
        {R"({"a)", false, "null"},
        {R"({"a":1,"a":2})", true, R"({"a":1,"a":2})"},
        {R"({"b":1,"a":[{},[]]})", true, R"({"b":1,"a":[{},[]]})"},
    };
    for (const ReadCase& c : cases) expectReads(c);

    const Json twice = Json::parse(R"({"a":1,"a":2})", 13);
    // Stops the test here on a wrong count, since the next lines index both members. Repeated keys
    // are kept side by side in text order, not merged.
    ASSERT_EQ(twice.keysOrEmpty().size(), 2u);
    EXPECT_EQ(twice.membersOrEmpty()[0].value().number(), 1.0);
    EXPECT_EQ(twice.membersOrEmpty()[1].value().number(), 2.0);
}

// The grammar is looser than standard JSON: a plus sign, leading zeros and a bare point beside
// digits are accepted, while hexadecimal, Infinity and NaN are refused. Out of range is not a
// failure: 1e999 reads as infinity and is written as null, and 1e-400 reads as zero. The smallest
// subnormal comes back as 4.94066e-324 because six digits already read back to the same double.
TEST(JsonReader, Numbers) {
    const ReadCase cases[] = {
        {"0", true, "0"},        {"01", true, "1"},         {"+1", true, "1"},
        {".5", true, "0.5"},     {"1.", true, "1"},         {"-0", true, "0"},
        {"1e999", true, "null"}, {"-1e999", true, "null"},  {"1e-400", true, "0"},
        {"1.50", true, "1.5"},   {"1e2", true, "100"},      {"1E+2", true, "100"},
        {"-", false, "null"},    {".", false, "null"},      {"1e", false, "null"},
        {"1-2", false, "null"},  {"--1", false, "null"},    {"0x10", false, "null"},
        {"+", false, "null"},    {"1e+", false, "null"},    {"1..2", false, "null"},
        {"Infinity", false, "null"}, {"NaN", false, "null"}, {"-Infinity", false, "null"},
        {"e5", false, "null"},   {"[1e5,-2.5E-3]", true, "[100000,-0.0025]"},
        {"4.9406564584124654e-324", true, "4.94066e-324"},
        {"1" + std::string(400, '0'), true, "null"},
        {"0." + std::string(300, '0') + "1", true, "1e-301"},
    };
    for (const ReadCase& c : cases) expectReads(c);

    // The dump writes "0" for this value, so the sign has to be taken from the number itself.
    const Json negativeZero = Json::parse("-0", 2);
    EXPECT_EQ(negativeZero.kind(), Json::Number);
    EXPECT_TRUE(std::signbit(negativeZero.number()));
    const Json infinite = Json::parse("1e999", 5);
    EXPECT_EQ(infinite.kind(), Json::Number);
    EXPECT_TRUE(std::isinf(infinite.number()));
}

// An unknown escape just loses its backslash, and raw control bytes are accepted inside strings. A
// surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
// four bytes in UTF-8. A lone surrogate is written back as a lower-case escape, and the invalid
// byte FF as U+FFFD.
TEST(JsonReader, Strings) {
    const ReadCase cases[] = {
        {R"("\q")", true, R"("q")"},
        {R"("a\/b")", true, R"("a/b")"},
        {R"("\"\\")", true, R"("\"\\")"},
        {R"("\b\f\n\r\t")", true, R"("\u0008\u000c\n\r\t")"},
        {R"("\u00e9")", true, "\"\xC3\xA9\""},
        {R"("\u00E9")", true, "\"\xC3\xA9\""},
        {R"("\u0041\u07FF\u0800\uFFFF")", true, "\"A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\""},
        {R"("\uD83D\uDE00")", true, "\"\xF0\x9F\x98\x80\""},
        {R"("\uDBFF\uDFFF")", true, "\"\xF4\x8F\xBF\xBF\""},
        {R"("\uD83D")", true, R"("\ud83d")"},
        {R"("\uDE00")", true, R"("\ude00")"},
        {R"("\uD83Dx")", true, R"("\ud83dx")"},
        // A high surrogate before an escape that is not a low surrogate
        // stands alone; the second escape is read on its own.
        {R"("\uD83D\u0041")", true, R"("\ud83dA")"},
        {R"("\uDBFF\uFFFF")", true, "\"\\udbff\xEF\xBF\xBF\""},
        {R"("\uD800\uD83D\uDE00")", true, "\"\\ud800\xF0\x9F\x98\x80\""},
        {R"("\uD83D\n")", true, R"("\ud83d\n")"},
        {R"("\uD83D\u12")", false, "null"},
        {R"("\uD83D\")", false, "null"},
        {R"("\u0000")", true, R"("\u0000")"},
        {R"("\u12")", false, "null"},
        {R"("\u12G4")", false, "null"},
        {R"("\u)", false, "null"},
        {"\"line\nfeed\ttab\"", true, R"("line\nfeed\ttab")"},
        {"\"\x01\x1f\x7f\xff\"", true, "\"\\u0001\\u001f\x7f\xEF\xBF\xBD\""},
        {R"("unterminated)", false, "null"},
        {R"("ends in backslash\)", false, "null"},
        {R"("\)", false, "null"},
        {R"(")", false, "null"},
        {R"("")", true, R"("")"},
        {R"({"k\u0041":"v"})", true, R"({"kA":"v"})"},
    };
    for (const ReadCase& c : cases) expectReads(c);

    const Json withNul = Json::parse(R"("a\u0000b")", 10);
    // The explicit length of 3 matters: a string built from the bare literal would end at the NUL.
    EXPECT_EQ(withNul.textOrEmpty(), std::string("a\0b", 3));
    // A lone surrogate is kept as the three bytes of its code point.
    EXPECT_EQ(Json::parse(R"("\uD83D\uDE00\uDE00")", 20).textOrEmpty(), "\xF0\x9F\x98\x80\xED\xB8\x80");
}

// String runs are searched for their end a block at a time: an escape or
// the closing quote is found wherever it stands in a long run, and a run
// that never closes fails however long it is.
TEST(JsonReader, StringRunsEndWhereverTheirQuoteOrEscapeStands) {
    for (std::size_t place = 0; place <= 40; ++place) {
        const std::string before(place, 'a');
        // The two parts always total 40 bytes, so only the position of the escape moves.
        const std::string after(40 - place, 'b');
        SCOPED_TRACE(place);
        expectReads({"\"" + before + "\"", true, "\"" + before + "\""});
        expectReads({"\"" + before + "\\n" + after + "\"", true, "\"" + before + "\\n" + after + "\""});
        expectReads({"\"" + before + "\\\"" + after + "\"", true, "\"" + before + "\\\"" + after + "\""});
        // The same run without its closing quote, then cut off just after a backslash, where the
        // reader must not look for the escaped character beyond the end.
        expectReads({"\"" + before, false, "null"});
        expectReads({"\"" + before + "\\", false, "null"});
    }
}

// A value may have at most 200 containers around it. So 200 arrays around a 1 pass and 201 fail,
// yet 201 empty arrays pass because the innermost has only 200 around it. Arrays and objects count
// alike: 100 pairs hold "[]" but not "[1]", whose 1 would sit at level 201.
TEST(JsonReader, DepthLimit) {
    const ReadCase cases[] = {
        {nested(200, "[", "1", "]"), true, nested(200, "[", "1", "]")},
        {nested(201, "[", "1", "]"), false, "null"},
        {nested(201, "[", "", "]"), true, nested(201, "[", "", "]")},
        {nested(202, "[", "", "]"), false, "null"},
        {nested(200, "{\"a\":", "1", "}"), true, nested(200, "{\"a\":", "1", "}")},
        {nested(201, "{\"a\":", "1", "}"), false, "null"},
        {nested(200, "{\"a\":", "{}", "}"), true, nested(200, "{\"a\":", "{}", "}")},
        {nested(201, "{\"a\":", "{}", "}"), false, "null"},
        {nested(100, "[{\"k\":", "true", "}]"), true, nested(100, "[{\"k\":", "true", "}]")},
        {nested(100, "[{\"k\":", "[]", "}]"), true, nested(100, "[{\"k\":", "[]", "}]")},
        {nested(100, "[{\"k\":", "[1]", "}]"), false, "null"},
        {nested(100000, "[", "", "]"), false, "null"},
    };
    for (const ReadCase& c : cases) expectReads(c);
}

TEST(JsonReader, ArraysOfLikeObjectsWhoseSizeChanges) {
    // After a run of equal objects the reader expects the next to match;
    // larger, smaller, empty and failing ones must read the same regardless.
    const std::string like = R"({"id":1,"name":"a","tags":[1,{"k":"v"}]})";
    // After the three like objects come a larger one, a smaller and an empty one, and one with
    // repeated keys; the last text changes size at two nested levels. They are spelled exactly as
    // the writer spells them, so each text is also its own expected dump.
    const std::string texts[] = {
        "[" + like + "," + like + "," + like + R"(,{"id":2,"name":"b","tags":[],"x":1,"y":[{"z":0}]})" + "]",
        "[" + like + "," + like + "," + like + R"(,{"only":true},{},)" + like + "]",
        "[" + like + "," + like + "," + like + R"(,{"id":1,"id":2,"id":3}])",
        R"([[{"a":1},{"a":2},{"a":3},{"a":4,"b":{"c":[{"d":1},{"d":2},{"d":3,"e":4}]}}]])",
    };
    for (const std::string& text : texts) expectReads({text, true, text});

    // Each text breaks in or just after the fourth object: a missing value, a trailing comma, a
    // missing brace, a stray x. The three objects already read must be dropped, leaving null.
    const std::string failing[] = {
        "[" + like + "," + like + "," + like + R"(,{"id":1,"name":})" + "]",
        "[" + like + "," + like + "," + like + R"(,{"id":1,"name":"a","tags":[1,{"k":"v"}],})" + "]",
        "[" + like + "," + like + "," + like + R"(,{"id":1,"name":"a","tags":[1,{"k":"v"}])" + "]",
        "[" + like + "," + like + "," + like + R"(,{"id":1,"name":"a","tags":[1,{"k":"v"}]}x])",
    };
    for (const std::string& text : failing) expectReads({text, false, "null"});
}

TEST(JsonReader, NoOkPointerAndNoTerminator) {
    // The text need not end in NUL: only `length` bytes are read.
    const char text[] = {'[', '1', ']', '9'};
    // Reading one byte too far would meet the 9 and fail; with length 2 the array is unclosed even
    // though its bracket is next in memory.
    EXPECT_EQ(Json::parse(text, 3).dump(), "[1]");
    EXPECT_EQ(Json::parse(text, 2).kind(), Json::Null);
    EXPECT_EQ(Json::parse(nullptr, 0).kind(), Json::Null);
    // Starts true so that the false below can only come from the parse, which must report failure
    // for a null pointer with zero length.
    bool ok = true;
    Json::parse(nullptr, 0, &ok);
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace kst
