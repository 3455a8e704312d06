#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace kst {
namespace {

Json parseOrDie(std::string_view text) {
    bool ok = false;
    Json value = Json::parse(text.data(), text.size(), &ok);
    EXPECT_TRUE(ok) << text;
    return value;
}

TEST(JsonValue, ConstructorsSetKindAndFields) {
    EXPECT_EQ(Json().kind, Json::Null);
    EXPECT_EQ(Json(true).kind, Json::Boolean);
    EXPECT_EQ(Json(true).number, 1.0);
    EXPECT_EQ(Json(false).number, 0.0);
    EXPECT_EQ(Json(2.5).kind, Json::Number);
    EXPECT_EQ(Json(2.5).number, 2.5);
    EXPECT_EQ(Json("abc").text, "abc");
    EXPECT_EQ(Json(std::string("a\0b", 3)).text.size(), 3u);
    const Json array(Json::Array);
    EXPECT_EQ(array.kind, Json::Array);
    EXPECT_EQ(array.number, 0.0);
    EXPECT_TRUE(array.items.empty());
    EXPECT_EQ(Json(Json::Object).dump(), "{}");
    // The kind numbers are compared by other code.
    EXPECT_EQ(static_cast<int>(Json::Object), 5);
    EXPECT_EQ(static_cast<int>(Json::String), 3);
}

TEST(JsonValue, GetFindsFirstMatchOrSharedNull) {
    const Json object = parseOrDie(R"({"a":1,"a":2,"n":null,"A":3})");
    EXPECT_EQ(object.get("a").number, 1.0);
    EXPECT_EQ(object.get("A").number, 3.0);
    EXPECT_EQ(&object.get("n"), &object.values[2]);
    EXPECT_EQ(&object.get("missing"), &Json::sharedNull());
    EXPECT_EQ(&object.get(""), &Json::sharedNull());
    for (const char* text : {"null", "true", "1", "\"a\"", "[1]"}) {
        const Json value = parseOrDie(text);
        EXPECT_EQ(&value.get("a"), &Json::sharedNull()) << text;
    }
}

TEST(JsonValue, KeysWithNulBytesMatchOnlyTheSameBytes) {
    Json object;
    object.set(std::string_view("a\0b", 3), Json(1.0));
    EXPECT_EQ(object.get(std::string_view("a\0b", 3)).number, 1.0);
    EXPECT_EQ(object.get("a").kind, Json::Null);
    EXPECT_EQ(object.get(std::string_view("a\0c", 3)).kind, Json::Null);
}

TEST(JsonValue, SetReplacesFirstInPlaceOrAppends) {
    Json object = parseOrDie(R"({"a":1,"b":0,"a":2})");
    object.set("a", Json(3.0));
    EXPECT_EQ(object.dump(), R"({"a":3,"b":0,"a":2})");
    object.set("c", Json("x"));
    EXPECT_EQ(object.dump(), R"({"a":3,"b":0,"a":2,"c":"x"})");
    object.set("b", Json(Json::Array));
    EXPECT_EQ(object.dump(), R"({"a":3,"b":[],"a":2,"c":"x"})");
}

TEST(JsonValue, SetAndPushConvertOtherKinds) {
    Json array = parseOrDie("[1,2]");
    array.set("k", Json(true));
    EXPECT_EQ(array.kind, Json::Object);
    EXPECT_TRUE(array.items.empty());
    EXPECT_EQ(array.dump(), R"({"k":true})");

    Json text("hello");
    text.set("k", Json());
    EXPECT_TRUE(text.text.empty());
    EXPECT_EQ(text.dump(), R"({"k":null})");

    Json number(7.0);
    number.set("k", Json(1.0));
    EXPECT_EQ(number.number, 0.0);

    Json object = parseOrDie(R"({"a":1})");
    object.push(Json(2.0));
    EXPECT_EQ(object.kind, Json::Array);
    EXPECT_TRUE(object.keys.empty());
    EXPECT_TRUE(object.values.empty());
    EXPECT_EQ(object.dump(), "[2]");

    Json null;
    null.push(Json("x"));
    null.push(Json(false));
    EXPECT_EQ(null.dump(), R"(["x",false])");
}

TEST(JsonValue, SetWithKeyViewingItsOwnText) {
    // The key's bytes live in the value that set discards.
    Json text(std::string(40, 'k'));
    text.set(text.text, Json(1.0));
    EXPECT_EQ(text.keys.at(0), std::string(40, 'k'));
}

TEST(JsonValue, NumberOr) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        double expected;
    };
    const Case cases[] = {
        {Json(true), 1.0},
        {Json(false), 0.0},
        {Json(), -1.0},
        {Json(2.5), 2.5},
        {Json(-0.0), 0.0},
        {Json(inf), -1.0},
        {Json(-inf), -1.0},
        {Json(std::nan("")), -1.0},
        {parseOrDie("1e999"), -1.0},
        {Json("12abc"), 12.0},
        {Json(" 7"), 7.0},
        {Json("abc"), -1.0},
        {Json(""), -1.0},
        {Json("nan"), -1.0},
        {Json("inf"), -1.0},
        {Json("1e999"), -1.0},
        {Json("0x10"), 16.0},
        {Json(std::string("5\0" "9", 3)), 5.0},
        {Json(Json::Array), -1.0},
        {Json(Json::Object), -1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.numberOr(-1), c.expected) << c.value.dump();
    }
}

TEST(JsonValue, OrEmptyAccessorsGiveSharedConstants) {
    const Json number(3.0);
    const Json object = parseOrDie(R"({"a":[1]})");
    const Json array = parseOrDie("[1]");
    const Json text("t");
    EXPECT_EQ(&number.textOrEmpty(), &Json::sharedEmptyText());
    EXPECT_EQ(&object.itemsOrEmpty(), &Json::sharedEmptyItems());
    EXPECT_EQ(&array.keysOrEmpty(), &Json::sharedEmptyKeys());
    EXPECT_EQ(&text.textOrEmpty(), &text.text);
    EXPECT_EQ(&array.itemsOrEmpty(), &array.items);
    EXPECT_EQ(&object.keysOrEmpty(), &object.keys);
}

TEST(JsonValue, CopyIsDeepAndIndependent) {
    const Json original = parseOrDie(R"({"a":{"b":[1,"x"]},"c":"text"})");
    Json copy = original;
    copy.set("c", Json(1.0));
    copy.values[0].set("b", Json("changed"));
    EXPECT_EQ(original.dump(), R"({"a":{"b":[1,"x"]},"c":"text"})");
    EXPECT_EQ(copy.dump(), R"({"a":{"b":"changed"},"c":1})");

    Json assigned(5.0);
    assigned = original;
    EXPECT_EQ(assigned.dump(), original.dump());
    // Assigning a part of a value to the value itself.
    assigned = assigned.get("a");
    EXPECT_EQ(assigned.dump(), R"({"b":[1,"x"]})");
}

TEST(JsonValue, MoveEmptiesSourceButKeepsKindAndNumber) {
    Json text("some text that is longer than any small-string buffer");
    Json taken(std::move(text));
    EXPECT_EQ(text.kind, Json::String);
    EXPECT_TRUE(text.text.empty());
    EXPECT_EQ(taken.text, "some text that is longer than any small-string buffer");

    Json shortText("ab");
    Json shortTaken(std::move(shortText));
    EXPECT_TRUE(shortText.text.empty());

    Json object = parseOrDie(R"({"a":[1,2],"b":"x"})");
    Json target = parseOrDie("[true]");
    target = std::move(object);
    EXPECT_EQ(object.kind, Json::Object);
    EXPECT_TRUE(object.keys.empty());
    EXPECT_TRUE(object.values.empty());
    EXPECT_EQ(target.dump(), R"({"a":[1,2],"b":"x"})");

    Json number(4.5);
    Json numberTarget;
    numberTarget = std::move(number);
    EXPECT_EQ(number.kind, Json::Number);
    EXPECT_EQ(number.number, 4.5);

    // Moving a member into the value that holds it.
    Json outer = parseOrDie(R"({"inner":{"k":[1,2,3]}})");
    outer = std::move(outer.values[0]);
    EXPECT_EQ(outer.dump(), R"({"k":[1,2,3]})");
}

}  // namespace
}  // namespace kst
