#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/json_canonical.h"
#include "json/json_string_escape.h"

namespace kst {
namespace {

std::string numberText(double x) {
    std::string out;
    appendNumberText(x, out);
    return out;
}

TEST(JsonWriter, NumberText) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {3.0, "3"},
        {-3.0, "-3"},
        {999999999999999.0, "999999999999999"},
        {-999999999999999.0, "-999999999999999"},
        {1e15, "1e+15"},
        {-1e15, "-1e+15"},
        {1.5e15, "1.5e+15"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1234567.5, "1234567.5"},
        {2.5e-7, "2.5e-07"},
        {1.0 / 3.0, "0.33333333333333331"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9007199254740992.0, "9007199254740992"},
        {1e300, "1e+300"},
        {123456.7, "123456.7"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
        {inf, "null"},
        {-inf, "null"},
        {std::nan(""), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(numberText(c.x), c.text) << c.text;
}

TEST(JsonWriter, StringText) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"\"\\/", R"("\"\\/")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\b\f\x1b\0\x1f", 5), R"("\u0008\u000c\u001b\u0000\u001f")"},
        {"\x7f \xC3\xA9", "\"\x7f \xC3\xA9\""},
        {"a\nb", R"("a\nb")"},
    };
    for (const Case& c : cases) {
        std::string out = "prefix";
        appendStringText(c.bytes, out);
        EXPECT_EQ(out, "prefix" + c.text);
    }
}

// Long runs are tested eight bytes at a time: every byte value, at every
// place in and around such a word, must be written as the table says.
TEST(JsonWriter, EveryByteIsEscapedWhereverItStands) {
    auto expected = [](unsigned char byte) -> std::string {
        switch (byte) {
            case '"': return "\\\"";
            case '\\': return "\\\\";
            case '\n': return "\\n";
            case '\r': return "\\r";
            case '\t': return "\\t";
            default: break;
        }
        if (byte < 0x20) {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            return escape;
        }
        // Among ASCII bytes, every byte from 0x80 on is ill-formed alone.
        if (byte >= 0x80) return "\xEF\xBF\xBD";
        return std::string(1, static_cast<char>(byte));
    };
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t place = 0; place < 19; ++place) {
            std::string bytes(19, 'a');
            bytes[place] = static_cast<char>(byte);
            std::string text = "\"";
            for (unsigned char b : bytes) text += expected(b);
            text += "\"";
            std::string out;
            appendStringText(bytes, out);
            ASSERT_EQ(out, text) << "byte " << byte << " at " << place;
        }
    }
}

// The block scans find the first special byte (one the escaping table
// escapes, or one from 0x80 on), whatever its value and place, in strings of
// every length around the block widths; the SSE2 scan and the portable one
// (which builds without SSE2 use) agree.
TEST(JsonWriter, EscapeScansFindTheFirstEscapedByte) {
    using Scan = std::size_t (*)(const char*, std::size_t);
    std::vector<std::pair<const char*, Scan>> scans = {{"words", firstSpecialByteByWords}};
#if defined(__SSE2__)
    scans.push_back({"sse2", firstSpecialByteBySse2});
#endif
    for (const auto& [name, scan] : scans) {
        EXPECT_EQ(scan(nullptr, 0), 0u) << name;
        for (std::size_t size = 1; size <= 40; ++size) {
            std::string bytes(size, 'a');
            ASSERT_EQ(scan(bytes.data(), size), size) << name << " plain, size " << size;
            for (int byte = 0; byte < 256; ++byte) {
                const bool escaped = string_escape::table[static_cast<std::size_t>(byte)] != 0 || byte >= 0x80;
                for (std::size_t place = 0; place < size; ++place) {
                    bytes.assign(size, 'a');
                    bytes[place] = static_cast<char>(byte);
                    // A second escaped byte later on must not hide the first.
                    if (place + 1 < size) bytes[size - 1] = '"';
                    const std::size_t expected = escaped ? place : (place + 1 < size ? size - 1 : size);
                    ASSERT_EQ(scan(bytes.data(), size), expected)
                        << name << " byte " << byte << " at " << place << " of " << size;
                }
            }
        }
    }
}

// What every writer makes of bytes that are not all well-formed UTF-8. Each
// string is written whole, as a key, counted and written apart, over its own
// bytes, and transcoded from a text that holds it raw and from one that holds
// each byte from 0x80 on as an escape of its own (so that a sequence reaches
// the transcoder in pieces).
TEST(JsonWriter, WritesOnlyWellFormedUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string smiles(20, 'x');
    const Case cases[] = {
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xC3", fffd},
        {"\xC3\"", fffd + "\\\""},
        {"\xC0\xAF", fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},
        {"\x80", fffd},
        {"\xF5\x80\xFE\xFF", fffd + fffd + fffd + fffd},
        {"\xF0\x9F\x98", fffd},
        {"\xF0\x9F\x98x", fffd + "x"},
        {"\xE2\x82\n", fffd + "\\n"},
        // Well-formed sequences at the edges of the ranges pass unchanged.
        {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD",
         "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD"},
        {"\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        // The reader's form of a lone surrogate escape goes back out as it.
        {"\xED\xA0\x80", "\\ud800"},
        {"\xED\xBF\xBF", "\\udfff"},
        {"\xED\xB0\x80\xED\xA0\x80", "\\udc00\\ud800"},
        // A high one right before a low one would read back as U+10000.
        {"\xED\xA0\x80\xED\xB0\x80", fffd + fffd + fffd + "\\udc00"},
        {"\xED\xAF\xBF\xED\xBF\xBF" "x", fffd + fffd + fffd + "\\udfff" "x"},
        {"\xED\xA0\x80\xED\xA0\x80", "\\ud800\\ud800"},
        {"\xED\xA0\x80\xED\x9F\xBF", "\\ud800\xED\x9F\xBF"},
        {"\xED\xA0", fffd + fffd},
        {"\xED\xA0x", fffd + fffd + "x"},
        // Past a block of plain bytes, and between sequences in a long run.
        {smiles + "\xFF" + smiles, smiles + fffd + smiles},
        {smiles + "\xC3\xA9\xC3\xA9\xC3" + smiles + "\xE2\x82\xAC", smiles + "\xC3\xA9\xC3\xA9" + fffd + smiles + "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const std::string literal = '"' + c.text + '"';
        EXPECT_EQ(Json(c.bytes).dump(), literal);
        Json object(Json::Object);
        object.set(c.bytes, Json(1.0));
        EXPECT_EQ(object.dump(), "{" + literal + ":1}");

        ASSERT_EQ(escapedTextLength(c.bytes), c.text.size());
        std::string apart(c.text.size(), '?');
        EXPECT_EQ(writeEscapedText(c.bytes, apart.data()), apart.data() + apart.size());
        EXPECT_EQ(apart, c.text);
        // Over its own bytes, which end where the text ends.
        std::string over(c.text.size() - c.bytes.size(), '?');
        over += c.bytes;
        writeEscapedText(std::string_view(over).substr(c.text.size() - c.bytes.size()), over.data());
        EXPECT_EQ(over, c.text);

        std::string raw = "\"";
        std::string pieces = "\"";
        for (const char byte : c.bytes) {
            const bool special = byte == '"' || byte == '\\' || byte == '\n';
            raw += special ? "\\" + std::string(1, byte == '\n' ? 'n' : byte) : std::string(1, byte);
            pieces += special || static_cast<unsigned char>(byte) >= 0x80 ? "\\" + std::string(1, byte == '\n' ? 'n' : byte)
                                                                          : std::string(1, byte);
        }
        raw += '"';
        pieces += '"';
        const std::pair<std::string, std::string> texts[] = {
            {raw, literal}, {pieces, literal}, {"{" + raw + ":" + pieces + "}", "{" + literal + ":" + literal + "}"}};
        for (const auto& [text, expected] : texts) {
            std::string transcoded;
            ASSERT_TRUE(appendCanonicalText(text.data(), text.size(), transcoded)) << text;
            EXPECT_EQ(transcoded, expected) << text;
        }
    }
}

TEST(JsonWriter, ValuesAreCompactInStoredOrder) {
    Json object;
    object.set("z", Json(1.0));
    object.set("a", Json(true));
    object.set("m", Json(false));
    Json list;
    list.push(Json());
    list.push(Json("s"));
    list.push(Json(Json::Object));
    list.push(Json(Json::Array));
    list.push(Json(""));
    object.set("list", std::move(list));
    EXPECT_EQ(object.dump(), R"({"z":1,"a":true,"m":false,"list":[null,"s",{},[],""]})");

    const Json line(std::string("one\ntwo\rthree\0", 14));
    const std::string text = line.dump();
    EXPECT_EQ(text, R"("one\ntwo\rthree\u0000")");
    EXPECT_EQ(text.find('\n'), std::string::npos);

    std::string appended = "x";
    object.get("a").dumpTo(appended);
    EXPECT_EQ(appended, "xtrue");
}

// Short strings, as most member names are, are tested and copied by the
// tree's writer as one word: as a value and as a name, first member or not,
// every byte at every place of every short length comes out as the string
// writer writes it.
TEST(JsonWriter, ShortStringsInTheTreeAreWrittenAsTheStringWriterWrites) {
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t size = 1; size < 9; ++size) {
            for (std::size_t place = 0; place < size; ++place) {
                std::string bytes(size, 'a');
                bytes[place] = static_cast<char>(byte);
                std::string literal;
                appendStringText(bytes, literal);
                Json object;
                object.set(bytes, Json(bytes));
                object.set("long name", Json(bytes));
                object.set(bytes + "\x01", Json(1.0));
                Json second;
                second.set("long name", Json(1.0));
                second.set(bytes, Json(1.0));
                std::string expected = "{" + literal + ":" + literal + ",\"long name\":" + literal + ",";
                appendStringText(bytes + "\x01", expected);
                expected += ":1}";
                ASSERT_EQ(object.dump(), expected) << "byte " << byte << " at " << place << " of " << size;
                ASSERT_EQ(second.dump(), "{\"long name\":1," + literal + ":1}") << "byte " << byte << " at " << place;
            }
        }
    }
    // A string emptied by a move holds bytes past its end that are not its.
    Json moved("a text past the inline room");
    Json taken(std::move(moved));
    Json holder;
    holder.set("t", std::move(moved));
    EXPECT_EQ(holder.dump(), R"({"t":""})");
}

TEST(JsonWriter, ReadAndWriteGiveCanonicalText) {
    struct Case {
        const char* input;
        const char* dump;
    };
    const Case cases[] = {
        {R"( { "b" : [ 1.0 , 1.50, 1e2 ] , "a" : "\/\b\u00e9" , "b" : null } )",
         "{\"b\":[1,1.5,100],\"a\":\"/\\u0008\xC3\xA9\",\"b\":null}"},
        {"[-0,1e999,-1e999]", "[0,null,null]"},
        {"[1,1.0,1e0,10e-1]", "[1,1,1,1]"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const Json value = Json::parse(c.input, std::strlen(c.input), &ok);
        ASSERT_TRUE(ok) << c.input;
        const std::string text = value.dump();
        EXPECT_EQ(text, c.dump);
        // The canonical text reads back to the same text.
        EXPECT_EQ(Json::parse(text.data(), text.size()).dump(), text);
    }
}

}  // namespace
}  // namespace kst
