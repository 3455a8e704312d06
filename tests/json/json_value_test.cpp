/*
 * Exercises the Json value through its public calls: building, lookup, taking, setting, pushing,
 * number conversion, borrowed views, copying and moving. Most cases parse a literal, change it and
 * compare its dump with the expected text, so a fault in the parser or the writer can surface here
 * as well. Where identity matters, addresses are compared instead of contents, which tells a view
 * or the shared null from a copy. Some cases free the source text or the parent value before they
 * read, so that a result still pointing there would be caught.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "json/json.h"

namespace kst {
namespace {

// A failed parse is recorded with its text but does not stop the test: the caller goes on with
// whatever value parse returned.
Json parseOrDie(std::string_view text) {
    bool ok = false;
    Json value = Json::parse(text.data(), text.size(), &ok);
    EXPECT_TRUE(ok) << text;
    return value;
}

TEST(JsonValue, ConstructorsSetKindAndFields) {
    EXPECT_EQ(Json().kind(), Json::Null);
    EXPECT_EQ(Json(true).kind(), Json::Boolean);
    // A boolean is readable through number() as 1 or 0, while kinds without a number, such as the
    // array below, read 0.
    EXPECT_EQ(Json(true).number(), 1.0);
    EXPECT_EQ(Json(false).number(), 0.0);
    EXPECT_EQ(Json(2.5).kind(), Json::Number);
    EXPECT_EQ(Json(2.5).number(), 2.5);
    EXPECT_EQ(Json("abc").textOrEmpty(), "abc");
    // The explicit length carries the NUL into the value; built from a plain C string, the text
    // would end after "a".
    EXPECT_EQ(Json(std::string("a\0b", 3)).textOrEmpty().size(), 3u);
    const Json array(Json::Array);
    EXPECT_EQ(array.kind(), Json::Array);
    EXPECT_EQ(array.number(), 0.0);
    EXPECT_TRUE(array.itemsOrEmpty().empty());
    EXPECT_EQ(Json(Json::Object).dump(), "{}");
    // The kinds keep their numbers.
    EXPECT_EQ(static_cast<int>(Json::Object), 5);
    EXPECT_EQ(static_cast<int>(Json::String), 3);
}

TEST(JsonValue, GetFindsFirstMatchOrSharedNull) {
    // Repeated keys are kept as separate members and case counts, so this object has four members
    // in text order: a, a, n, A.
    const Json object = parseOrDie(R"({"a":1,"a":2,"n":null,"A":3})");
    EXPECT_EQ(object.get("a").number(), 1.0);
    EXPECT_EQ(object.get("A").number(), 3.0);
    // A member that holds null and a missing member both read as Null, so only the address tells
    // them apart. Index 2 is right because the second "a" takes a place of its own.
    EXPECT_EQ(&object.get("n"), &object.membersOrEmpty()[2].value());
    EXPECT_EQ(&object.get("missing"), &Json::sharedNull());
    EXPECT_EQ(&object.get(""), &Json::sharedNull());
    // Looking up a key in a value that is not an object is allowed and gives the same shared null
    // as a missing key.
    for (const char* text : {"null", "true", "1", "\"a\"", "[1]"}) {
        const Json value = parseOrDie(text);
        EXPECT_EQ(&value.get("a"), &Json::sharedNull()) << text;
    }
}

// take moves the first member of that name out and leaves Null in its
// place; the other members, a repeated key's later member among them, stay.
TEST(JsonValue, TakeMovesTheFirstMatchOutAndLeavesNull) {
    const std::string text = R"({"a":[1,{"b":"a string longer than seven bytes"}],"c":2,"a":3})";
    Json object = Json::parse(text.data(), text.size());
    const Json taken = object.take("a");
    EXPECT_EQ(taken.dump(), R"([1,{"b":"a string longer than seven bytes"}])");
    EXPECT_EQ(object.dump(), R"({"a":null,"c":2,"a":3})");
    // Taking a name that is not there returns Null and must add no member, which the unchanged
    // dump confirms.
    EXPECT_EQ(object.take("missing").kind(), Json::Null);
    EXPECT_EQ(object.dump(), R"({"a":null,"c":2,"a":3})");
    Json array = Json::parse("[1]", 3);
    EXPECT_EQ(array.take("a").kind(), Json::Null);
    EXPECT_EQ(array.dump(), "[1]");
}

// A string taken out of the object it was parsed with outlives that object
// and the text it came from.
TEST(JsonValue, ATakenStringOutlivesItsObject) {
    auto text = std::make_unique<std::string>(R"({"s":"a string longer than seven bytes","t":"x"})");
    auto object = std::make_unique<Json>(Json::parse(text->data(), text->size()));
    // The text goes before the string is taken and the object goes after, so the taken string can
    // lean on neither of them when it is read.
    text.reset();
    const Json taken = object->take("s");
    object.reset();
    EXPECT_EQ(taken.textOrEmpty(), "a string longer than seven bytes");
}

TEST(JsonValue, KeysWithNulBytesMatchOnlyTheSameBytes) {
    Json object;
    // The length must be given, or the key would shrink to "a". The two failing lookups are a
    // prefix of the key and a key that differs only after the NUL; a comparison that stopped at
    // the NUL would match both.
    object.set(std::string_view("a\0b", 3), Json(1.0));
    EXPECT_EQ(object.get(std::string_view("a\0b", 3)).number(), 1.0);
    EXPECT_EQ(object.get("a").kind(), Json::Null);
    EXPECT_EQ(object.get(std::string_view("a\0c", 3)).kind(), Json::Null);
}

TEST(JsonValue, SetReplacesFirstInPlaceOrAppends) {
    Json object = parseOrDie(R"({"a":1,"b":0,"a":2})");
    // Only the first "a" changes and it keeps its position; the later 2 stays behind it, still
    // hidden from get.
    object.set("a", Json(3.0));
    EXPECT_EQ(object.dump(), R"({"a":3,"b":0,"a":2})");
    object.set("c", Json("x"));
    EXPECT_EQ(object.dump(), R"({"a":3,"b":0,"a":2,"c":"x"})");
    object.set("b", Json(Json::Array));
    EXPECT_EQ(object.dump(), R"({"a":3,"b":[],"a":2,"c":"x"})");
}

// Calling set on a value that is not an object, or push on one that is not an array, first drops
// the old contents and turns the value into an empty container of the needed kind. Each block
// checks that nothing of the old kind can still be read.
TEST(JsonValue, SetAndPushConvertOtherKinds) {
    Json array = parseOrDie("[1,2]");
    array.set("k", Json(true));
    EXPECT_EQ(array.kind(), Json::Object);
    EXPECT_TRUE(array.itemsOrEmpty().empty());
    EXPECT_EQ(array.dump(), R"({"k":true})");

    Json text("hello");
    text.set("k", Json());
    EXPECT_TRUE(text.textOrEmpty().empty());
    EXPECT_EQ(text.dump(), R"({"k":null})");

    Json number(7.0);
    number.set("k", Json(1.0));
    // The 7 must be cleared on conversion, since number() can be read on an object too.
    EXPECT_EQ(number.number(), 0.0);

    Json object = parseOrDie(R"({"a":1})");
    object.push(Json(2.0));
    EXPECT_EQ(object.kind(), Json::Array);
    EXPECT_TRUE(object.keysOrEmpty().empty());
    EXPECT_TRUE(object.membersOrEmpty().empty());
    EXPECT_EQ(object.dump(), "[2]");

    Json null;
    null.push(Json("x"));
    null.push(Json(false));
    EXPECT_EQ(null.dump(), R"(["x",false])");
}

TEST(JsonValue, SetWithKeyViewingItsOwnText) {
    // The key's bytes live in the value that set discards.
    Json text(std::string(40, 'k'));
    // The argument is a view into the text being replaced, so set has to copy the key before it
    // releases that text. Forty bytes are too many to lie inside the value, so a late copy would
    // read a freed block.
    text.set(text.textOrEmpty(), Json(1.0));
    EXPECT_EQ(text.keysOrEmpty()[0], std::string(40, 'k'));
}

// A boolean or a finite number gives its own number, and a string gives the number it starts with.
// Anything else, including a result that is infinite or not a number, gives the caller's fallback.
TEST(JsonValue, NumberOr) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        double expected;
    };
    // The fallback is -1, which no convertible case here yields, so it marks a refusal. "12abc"
    // gives 12 because trailing bytes are ignored, "0x10" is read as hexadecimal 16, and the
    // string with a NUL after the 5 stops there. "1e999" overflows to infinity and is refused,
    // both as a string and as a parsed number.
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
    // Negative zero compares equal to zero, so this check does not pin its sign.
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.numberOr(-1), c.expected) << c.value.dump();
    }
}

TEST(JsonValue, OrEmptyAccessorsViewTheValueOrNothing) {
    const Json number(3.0);
    const Json object = parseOrDie(R"({"a":[1],"bb":2})");
    const Json array = parseOrDie(R"([1,"two"])");
    const Json text("a longer text than fits in the value");
    EXPECT_TRUE(number.textOrEmpty().empty());
    EXPECT_TRUE(object.itemsOrEmpty().empty());
    EXPECT_TRUE(array.keysOrEmpty().empty());
    EXPECT_TRUE(array.membersOrEmpty().empty());
    EXPECT_EQ(text.textOrEmpty(), "a longer text than fits in the value");
    // The bytes are followed by a NUL, for readers of C strings.
    EXPECT_EQ(text.textOrEmpty().data()[text.textOrEmpty().size()], '\0');
    // These size checks are fatal because the lines after them index into the views.
    ASSERT_EQ(array.itemsOrEmpty().size(), 2u);
    EXPECT_EQ(array.itemsOrEmpty()[1].textOrEmpty(), "two");
    ASSERT_EQ(object.keysOrEmpty().size(), 2u);
    EXPECT_EQ(object.keysOrEmpty()[1], "bb");
    EXPECT_EQ(object.keysOrEmpty().back(), "bb");
    EXPECT_EQ(&object.membersOrEmpty()[1].value(), &object.get("bb"));
    // No copy is made: the views are of the value itself.
    EXPECT_EQ(object.keysOrEmpty()[0].data(), object.membersOrEmpty()[0].key().data());
    EXPECT_EQ(text.textOrEmpty().data(), text.textOrEmpty().data());
}

TEST(JsonValue, CopyIsDeepAndIndependent) {
    const Json original = parseOrDie(R"({"a":{"b":[1,"x"]},"c":"text"})");
    Json copy = original;
    copy.set("c", Json(1.0));
    // get gives a reference into copy, but inner is a value of its own, so changing it leaves copy
    // untouched until it is set back under "a".
    Json inner = copy.get("a");
    inner.set("b", Json("changed"));
    copy.set("a", std::move(inner));
    EXPECT_EQ(original.dump(), R"({"a":{"b":[1,"x"]},"c":"text"})");
    EXPECT_EQ(copy.dump(), R"({"a":{"b":"changed"},"c":1})");

    Json assigned(5.0);
    assigned = original;
    EXPECT_EQ(assigned.dump(), original.dump());
    // Assigning a part of a value to the value itself.
    assigned = assigned.get("a");
    // The assigned part lived inside the object it replaced, so the assignment must secure it
    // before the old contents are destroyed.
    EXPECT_EQ(assigned.dump(), R"({"b":[1,"x"]})");
}

// Reading the sources after the move is deliberate: a moved-from value keeps its kind, has empty
// contents and stays usable. A plain number has nothing to hand over and keeps its value.
TEST(JsonValue, MoveEmptiesSourceButKeepsKindAndNumber) {
    Json text("some text that is longer than any small-string buffer");
    Json taken(std::move(text));
    EXPECT_EQ(text.kind(), Json::String);
    EXPECT_TRUE(text.textOrEmpty().empty());
    EXPECT_EQ(taken.textOrEmpty(), "some text that is longer than any small-string buffer");

    // A string this short has no block to pass on; its bytes are copied, so the source must be
    // emptied as a separate step.
    Json shortText("ab");
    Json shortTaken(std::move(shortText));
    EXPECT_TRUE(shortText.textOrEmpty().empty());

    Json object = parseOrDie(R"({"a":[1,2],"b":"x"})");
    Json target = parseOrDie("[true]");
    // The target already owns an array, so this covers move assignment onto a value with contents
    // to release.
    target = std::move(object);
    EXPECT_EQ(object.kind(), Json::Object);
    EXPECT_TRUE(object.keysOrEmpty().empty());
    EXPECT_TRUE(object.membersOrEmpty().empty());
    EXPECT_EQ(target.dump(), R"({"a":[1,2],"b":"x"})");

    Json number(4.5);
    Json numberTarget;
    numberTarget = std::move(number);
    EXPECT_EQ(number.kind(), Json::Number);
    EXPECT_EQ(number.number(), 4.5);

}

// Short strings lie inside the value and longer ones in a block, containers
// grow by doubling from a block that fits what was read: every size around
// those edges keeps its bytes through copying, moving, growing and reading.
TEST(JsonValue, StringsAndContainersOfEverySizeKeepTheirContents) {
    for (std::size_t size = 0; size <= 20; ++size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
        SCOPED_TRACE(bytes);
        const Json text(bytes);
        Json copy = text;
        Json moved(std::move(copy));
        EXPECT_EQ(moved.textOrEmpty(), bytes);
        EXPECT_EQ(moved.textOrEmpty().data()[size], '\0');
        EXPECT_EQ(text.textOrEmpty(), bytes);

        Json object = parseOrDie(R"({"k":1})");
        // The key is empty or starts with "a", so it never equals "k" and is added as a second
        // member. Size 0 covers the empty key.
        object.set(bytes, Json(bytes));
        Json array = parseOrDie("[0]");
        // Pushes the prefixes of length 0 to size - 1 after the parsed 0, which makes size + 1
        // items. For size 3 the array is 0, "", "a", "ab".
        for (std::size_t i = 0; i < size; ++i) array.push(Json(bytes.substr(0, i)));
        Json both(Json::Array);
        both.push(object);
        both.push(array);
        const Json again = both;
        const std::string expected = again.dump();
        // Reading the dump and dumping again must give the same text.
        EXPECT_EQ(Json::parse(expected.data(), expected.size()).dump(), expected);
        EXPECT_EQ(both.itemsOrEmpty()[0].get(bytes).textOrEmpty(), bytes);
        EXPECT_EQ(both.itemsOrEmpty()[1].itemsOrEmpty().size(), size + 1);
        if (size != 0) {
            // Item number size was pushed when i was size - 1, so it holds one letter less: for
            // size 3, item 3 is "ab".
            EXPECT_EQ(again.itemsOrEmpty()[1].itemsOrEmpty()[size].textOrEmpty(), bytes.substr(0, size - 1));
        }
    }
}

// A parsed container keeps the longer strings among its elements, names
// included, in its own block: they must survive the container growing,
// being copied, moved and destroyed, and the text they were read from going.
TEST(JsonValue, ParsedStringsOutliveTheirTextAndTheirContainersGrowth) {
    const std::string longKey = "a member name past the inline room";
    // The leading 12.5 lets the same string serve the numberOr check below, and the rest makes it
    // too long to lie inside the value.
    const std::string longText = "12.5 and a text long enough for a block";
    const struct {
        const char* text;
        bool object;
    } cases[] = {
        {R"({"a member name past the inline room":"12.5 and a text long enough for a block","k":"x"})", true},
        {R"(["12.5 and a text long enough for a block","x","an \"escaped\" text that was gathered"])", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        auto text = std::make_unique<std::string>(each.text);
        Json value = parseOrDie(*text);
        const std::string expected = value.dump();
        // The text is freed before the value is copied or moved, so both must work from the
        // value's own storage.
        text.reset();
        const Json copy = value;
        Json moved(std::move(value));
        EXPECT_EQ(moved.dump(), expected);
        // Growing past the exact block, several times over.
        for (int i = 0; i < 9; ++i) {
            if (each.object) {
                // Each name is new, so set appends and the container has to grow instead of
                // replacing a member.
                moved.set("added " + std::to_string(i) + " and some more", Json(longText));
            } else {
                moved.push(Json(longText));
            }
        }
        // The reference is taken only after the growth, because growing may move the elements.
        const Json& first = each.object ? moved.get(longKey) : moved.itemsOrEmpty()[0];
        EXPECT_EQ(first.textOrEmpty(), longText);
        // The bytes are followed by a NUL of their own, which strtod relies on.
        EXPECT_EQ(first.numberOr(-1), 12.5);
        if (each.object) {
            EXPECT_EQ(moved.keysOrEmpty().front(), longKey);
        }
        // Checked last, so that it also shows that growing the moved value did not reach the copy.
        EXPECT_EQ(copy.dump(), expected);
    }
    // A whole text that is one long string is a value of its own.
    auto text = std::make_unique<std::string>("\"" + longText + "\"");
    const Json alone = parseOrDie(*text);
    text.reset();
    EXPECT_EQ(alone.textOrEmpty(), longText);
}

}  // namespace
}  // namespace kst
