// The flat form of a value writes exactly the bytes the tree writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/json_flat_value.h"

namespace {

using kst::FlatValue;
using kst::Json;

// The dumps of both, appended after the same text already in the string.
void expectSameText(const Json& value) {
    std::string fromTree = "prefix:";
    value.dumpTo(fromTree);
    std::string fromFlat = "prefix:";
    FlatValue(value).dumpTo(fromFlat);
    EXPECT_EQ(fromFlat, fromTree);
    // Written again from the same flat form: nothing is used up.
    const FlatValue flat(value);
    std::string twice;
    flat.dumpTo(twice);
    flat.dumpTo(twice);
    EXPECT_EQ(twice, value.dump() + value.dump());
}

TEST(FlatValue, WritesWhatTheTreeWrites) {
    const std::vector<std::string> texts = {
        "null",
        "true",
        "false",
        "0",
        "-0.0",
        "1e300",
        "123456789012345678",
        "0.1",
        R"("")",
        R"("plain")",
        R"("\" \\ \/ \b \f \n \r \t \u0000 \u001f \u007f \u00e9 \ud83d\ude00")",
        "[]",
        "{}",
        "[[],{},[{}],{\"a\":[]}]",
        R"({"a":1,"a":2,"":null,"k\"ey\n":"v","nested":{"x":[1,"two",true,null,{"y":{}}]}})",
        R"([1,2,3,"a","b",[4,[5,[6]]]])",
        "[" + std::string(150, '[') + std::string(150, ']') + "]",
        "\"" + std::string(70000, 'x') + "\\n\"",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        bool parsed = false;
        const Json value = Json::parse(text.data(), text.size(), &parsed);
        ASSERT_TRUE(parsed);
        expectSameText(value);
    }
}

TEST(FlatValue, WritesValuesNoTextGives) {
    Json withNul(std::string("a\0b", 3));
    Json infinite(std::numeric_limits<double>::infinity());
    Json manyKeys(Json::Object);
    for (int i = 0; i < 300; ++i) manyKeys.set(std::string(i, 'k'), Json(static_cast<double>(i) / 7));
    for (const Json& value : {withNul, infinite, manyKeys}) {
        SCOPED_TRACE(value.dump().substr(0, 80));
        expectSameText(value);
        Json inArray(Json::Array);
        inArray.push(value);
        inArray.push(value);
        expectSameText(inArray);
    }
}

// Strings are escaped a block at a time, reading past a string's end and
// writing past its text: every length around a block, with an escape at
// each place or none, as a key and as a value, the last string of the value
// included, and numbers of the longest text one after another.
TEST(FlatValue, WritesStringsOfEveryLengthAroundABlock) {
    Json strings(Json::Array);
    Json keyed(Json::Object);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t place = 0; place <= length; ++place) {
            for (const char escaped : {'"', '\\', '\n', '\x01', '\x1f'}) {
                std::string text(length, 'a');
                if (place < length) text[place] = escaped;
                strings.push(Json(text));
                keyed.set(text, Json(text + text));
                Json alone(text);
                expectSameText(alone);
            }
        }
    }
    expectSameText(strings);
    expectSameText(keyed);
    Json numbers(Json::Array);
    for (int i = 0; i < 50; ++i) numbers.push(Json(-1.2345678901234567e-308 * (i + 1)));
    expectSameText(numbers);
}

}  // namespace
