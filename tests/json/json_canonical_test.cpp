// The one-pass transcoder against parse + dump, and the top-level member
// search against Json::get, over the fuzz seed corpus and random texts.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/json_canonical.h"

namespace kst {
namespace {

// The escaped text of `bytes`, as a tool result's text holds it.
std::string escaped(std::string_view bytes) {
    std::string text(escapedTextLength(bytes), '\0');
    writeEscapedText(bytes, text.data());
    return text;
}

// Whether the writer's text holds the escape of a lone surrogate.
bool holdsSurrogateEscape(std::string_view text) {
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != '\\') continue;
        if (text.substr(at + 1, 2) == "ud") return true;
        ++at;  // the escaped byte
    }
    return false;
}

// The transcoder gives what parse + dump gives, or fails exactly when
// parse does and leaves the output as it was. The check agrees with parse,
// and the streamed form gives the same bytes through a small buffer that
// never grows, in pieces that each escape as their part of the whole.
void expectSameAsParseAndDump(const std::string& text) {
    bool ok = false;
    const Json value = Json::parse(text.data(), text.size(), &ok);
    std::string canonical = "before";
    ASSERT_EQ(appendCanonicalText(text.data(), text.size(), canonical), ok) << "text: " << text;
    ASSERT_EQ(canonical, ok ? "before" + value.dump() : "before") << "text: " << text;
    // The reading agrees with parse, and a text it judges canonical is the
    // dump; every dump it judges canonical but those with a lone
    // surrogate's escape, where it errs on the safe side.
    ValueReading reading{"k0"};
    ASSERT_EQ(readJsonText(text.data(), text.size(), reading), ok) << "text: " << text;
    if (!ok) return;
    const std::string dump = value.dump();
    if (reading.canonical) {
        ASSERT_EQ(text, dump);
    }
    ValueReading dumpReading{"k0"};
    ASSERT_TRUE(readJsonText(dump.data(), dump.size(), dumpReading)) << "dump: " << dump;
    ASSERT_EQ(dumpReading.canonical, !holdsSurrogateEscape(dump)) << "dump: " << dump;
    ASSERT_EQ(reading.inner.found, &value.get("k0") != &Json::sharedNull()) << "text: " << text;
    if (reading.inner.found) {
        EXPECT_EQ(Json::parse(text.data() + reading.inner.span.offset, reading.inner.span.length).dump(),
                  value.get("k0").dump())
            << "text: " << text;
    }

    std::string buffer;
    buffer.reserve(256);
    const std::size_t room = buffer.capacity();
    std::string streamed, escapedPieces;
    ASSERT_TRUE(streamCanonicalText(text.data(), text.size(), buffer, [&](const char* bytes, std::size_t size) {
        streamed.append(bytes, size);
        escapedPieces += escaped({bytes, size});
    }));
    EXPECT_EQ(buffer.capacity(), room) << "text: " << text;
    ASSERT_EQ(streamed, value.dump()) << "text: " << text;
    ASSERT_EQ(escapedPieces, escaped(streamed)) << "text: " << text;
}

// A random JSON-like text: mostly valid values with every kind of escape,
// number form and white space, cut or corrupted now and then.
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : random_(seed) {}

    std::string make() {
        std::string text;
        value(text, 0);
        if (chance(10)) corrupt(text);
        return text;
    }

private:
    bool chance(unsigned percent) { return random_() % 100 < percent; }
    std::size_t pick(std::size_t count) { return random_() % count; }

    void space(std::string& text) {
        static const char* const blanks[] = {"", "", "", " ", "\n", "\t ", "\r\n  "};
        text += blanks[pick(std::size(blanks))];
    }

    void string(std::string& text) {
        static const char* const pieces[] = {
            "plain",   "a b",     "\\\"",    "\\\\",    "\\/",       "\\b\\f\\n\\r\\t", "\\u0041",
            "\\u00e9", "\\u0000", "\\u001f", "\\uD83D\\uDE00", "\\uD83D", "\\uDE00x", "\\q",
            "\xC3\xA9", "\x01",   "\x7f",    "\xff",    "a long run of plain text over a block or two",
            // Parts of UTF-8 sequences, raw and escaped, which may join
            // across the pieces the grammar reads a string in.
            "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0", "\xED", "\\\x80", "\\\xA9", "\\\x9F\\\x98",
        };
        text += '"';
        const std::size_t count = pick(5);
        for (std::size_t i = 0; i < count; ++i) text += pieces[pick(std::size(pieces))];
        text += '"';
    }

    void value(std::string& text, int depth) {
        static const char* const scalars[] = {
            "null", "true", "false", "0", "-0", "1", "-12", "3.25", "1e3", "1E-7", "2.5e+10",
            "123456789012345678901234567890", "0.1", "1e400", "-1e-400", "+1", ".5", "01", "1.",
        };
        space(text);
        const std::size_t shape = depth > 6 ? 2 + pick(2) : pick(4);
        if (shape == 0) {
            text += '[';
            const std::size_t count = pick(5);
            for (std::size_t i = 0; i < count; ++i) {
                if (i != 0) text += ',';
                value(text, depth + 1);
            }
            space(text);
            text += ']';
        } else if (shape == 1) {
            text += '{';
            const std::size_t count = pick(5);
            for (std::size_t i = 0; i < count; ++i) {
                if (i != 0) text += ',';
                space(text);
                // Few names, so that repeated ones are common.
                if (chance(70)) {
                    text += "\"k" + std::to_string(pick(3)) + "\"";
                } else {
                    string(text);
                }
                space(text);
                text += ':';
                value(text, depth + 1);
            }
            space(text);
            text += '}';
        } else if (shape == 2) {
            string(text);
        } else {
            text += scalars[pick(std::size(scalars))];
        }
        space(text);
    }

    void corrupt(std::string& text) {
        if (text.empty()) return;
        static const char bytes[] = {'"', '\\', ',', ':', '[', ']', '{', '}', 'e', '-', 'u', ' ', '\0'};
        const std::size_t at = pick(text.size());
        switch (pick(3)) {
            case 0: text.resize(at); break;
            case 1: text[at] = bytes[pick(sizeof bytes)]; break;
            default: text.insert(at, 1, bytes[pick(sizeof bytes)]); break;
        }
    }

    std::mt19937 random_;
};

TEST(JsonCanonical, SameAsParseAndDumpOverTheSeedCorpus) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KST_JSON_CORPUS_DIR)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        expectSameAsParseAndDump(text);
        // Every prefix as well: a cut anywhere must fail or agree.
        for (std::size_t size = 0; size < text.size(); ++size) expectSameAsParseAndDump(text.substr(0, size));
        ++files;
    }
    EXPECT_GT(files, 0u);
}

TEST(JsonCanonical, SameAsParseAndDumpOverRandomTexts) {
    TextMaker maker(20261222);
    for (int i = 0; i < 20000; ++i) expectSameAsParseAndDump(maker.make());
}

TEST(JsonCanonical, LongStringsAndLargeTextsInOnePiece) {
    std::string text = "{\"answer\":\"";
    for (int i = 0; i < 100000; ++i) text += i % 97 == 0 ? "\\n\\u0007\\\"" : "abcdefghij";
    text += "\",\"records\":[";
    for (int i = 0; i < 2000; ++i) text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"v":-1.5e-3})";
    text += "]}";
    expectSameAsParseAndDump(text);

    // Characters of two to four bytes, raw and escaped, at every offset
    // from the cuts of a streamed output's pieces.
    std::string wide = "[\"";
    for (int i = 0; i < 5000; ++i) wide += i % 3 == 0 ? "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" : i % 3 == 1 ? "\\u00e9z" : "\\uD83D\\uDE00";
    wide += "\"]";
    expectSameAsParseAndDump(wide);
}

// The judgement on each side of the line, read as a line's member (white
// space around the member is the line's own) and as a whole text.
TEST(JsonCanonical, TheReadingJudgesATextCanonicalOnlyWhenItIsTheDump) {
    struct Case {
        std::string text;
        bool canonical;
    };
    const Case cases[] = {
        {R"({"a":[1,-2,3.25,1e+300,-1.5e-07,true,false,null,"x"],"b":{},"c":[],"a":0})", true},
        {R"(["\"\\\n\r\t\u0001\u001f\u0008\u000c"])", true},
        {"[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"]", true},
        {R"([0,123456789012345,1e+15,0.1,-0.5,4.94066e-324,1.7976931348623157e+308])", true},
        {R"([-7,-123456789012345,999999999999999,1234567890123456,10,-10])", true},
        {R"({"":""})", true},
        {R"([1.5,-0.25,0.0001,1e-05,123456.789])", true},
        // White space anywhere.
        {"[1, 2]", false},
        {"[ 1]", false},
        {"[1 ]", false},
        {"[ ]", false},
        {"{ }", false},
        {R"({"a" :1})", false},
        {R"({"a": 1})", false},
        {R"({ "a":1})", false},
        {R"({"a":1 })", false},
        {R"({"a":1 ,"b":2})", false},
        {R"({"a":1, "b":2})", false},
        {R"([["x"] ])", false},
        {R"({"b":{"c":"d" }})", false},
        {"[\"x\",\n\"y\"]", false},
        // Escapes the writer writes otherwise, or not at all.
        {R"(["\/"])", false},
        {R"(["\u0041"])", false},
        {R"(["\b"])", false},
        {R"(["\f"])", false},
        {R"(["\u000a"])", false},
        {R"(["\u001F"])", false},
        {R"(["\u00e9"])", false},
        {R"(["\ud83d\ude00"])", false},
        {R"(["\q"])", false},
        {"[\"\\\xA9\"]", false},
        {"[\"\xC3\\\xA9\"]", false},
        // The one form the judgement does not follow: written so, and still
        // taken as not canonical.
        {R"(["\ud800"])", false},
        // Raw bytes the writer escapes or replaces.
        {"[\"a\x01z\"]", false},
        {"[\"\t\"]", false},
        {"[\"\xFF\"]", false},
        {"[\"\xC3\"]", false},
        {"[\"\xC0\xAF\"]", false},
        {"[\"\xED\xA0\x80\"]", false},
        {"[\"\xED\xA0\x80\xED\xB0\x80\"]", false},
        {"[\"\xF4\x90\x80\x80\"]", false},
        // Numbers whose text is not the writer's.
        {"[-0]", false},
        {"[1.0]", false},
        {"[1e3]", false},
        {"[1E+300]", false},
        {"[0.10]", false},
        {"[1e400]", false},
        {"[01]", false},
        {"[12345678901234567]", false},
        {"[1000000000000000]", false},
        {"[-0001]", false},
        {"[+1]", false},
        {"[100000000000000000000]", false},
        {"[3.250]", false},
        {"[0.00001]", false},
        {"[00.5]", false},
        {"[-1.5e-7]", false},
        {"[5e-324]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = false;
        const std::string dump = Json::parse(c.text.data(), c.text.size(), &ok).dump();
        ASSERT_TRUE(ok);
        EXPECT_EQ(c.text == dump, c.canonical || c.text == R"(["\ud800"])");

        ValueReading whole{"a"};
        ASSERT_TRUE(readJsonText(c.text.data(), c.text.size(), whole));
        EXPECT_EQ(whole.canonical, c.canonical);

        const std::string line = " { \"call\" : 1 , \"answer\" : " + c.text + " , \"answer\" : 2 } ";
        MemberQuery members[] = {{"call"}, {"answer"}};
        ValueReading member{"a"};
        ASSERT_TRUE(findTopLevelMembers(line.data(), line.size(), members, 2, 1, member));
        EXPECT_EQ(member.canonical, c.canonical);
        EXPECT_EQ(member.inner.found, whole.inner.found);
        if (member.inner.found) {
            EXPECT_EQ(member.inner.span.offset, whole.inner.span.offset);
            EXPECT_EQ(line.substr(members[1].span.offset + member.inner.span.offset, member.inner.span.length),
                      Json::parse(c.text.data(), c.text.size()).get("a").dump());
        }
    }
}

// The reading's inner member: the first of its name in the value read
// alone, however deep others lie; nothing of a line that is not JSON.
TEST(JsonCanonical, TheReadingFindsTheValuesOwnFirstMember) {
    struct Case {
        std::string line;
        bool read;
        bool found;
        std::string error;
        bool canonical;
    };
    const Case cases[] = {
        {R"({"call":1,"answer":{"x":{"error":1},"error":{"code":"E"},"error":2}})", true, true, R"({"code":"E"})", true},
        {R"({"answer":[{"error":1}],"call":1})", true, false, "", true},
        {R"({"error":1,"answer":{"ok":true}})", true, false, "", true},
        {R"({"answer":{"error": 5},"answer":{"error":6}})", true, true, "5", false},
        {R"({"call":1})", true, false, "", false},
        {R"({"call":1,"answer":{"error":1}} x)", false, false, "", false},
        {R"({"call":1,"answer":{"error":1,}})", false, false, "", false},
        {R"({"call":1,"answer":["x)", false, false, "", false},
        {R"([{"answer":{"error":1}}])", false, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MemberQuery members[] = {{"call"}, {"answer"}};
        ValueReading reading{"error"};
        ASSERT_EQ(findTopLevelMembers(c.line.data(), c.line.size(), members, 2, 1, reading), c.read);
        EXPECT_EQ(reading.canonical, c.canonical);
        ASSERT_EQ(reading.inner.found, c.found);
        if (c.found) {
            EXPECT_EQ(c.line.substr(members[1].span.offset + reading.inner.span.offset, reading.inner.span.length),
                      c.error);
        }
    }
}

// Escaped in pieces of bounded room, any bytes give the text escaped whole:
// every unit that a piece's end could cut (a sequence, a surrogate's bytes
// with the low one that may follow, a cut or ill-formed part) is placed
// across the pieces' ends by a padding of every length.
TEST(JsonCanonical, BytesEscapedInPiecesAsWhole) {
    const std::vector<std::string> units = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80\xED\xB0\x80",
                                            "\xED\xA0\x80", "\xED\xB0\x80", "\xF0\x9F\x98", "\xC0\xAF", "\xFF",
                                            "\x01", "\"", "\\", "plain"};
    // A JSON text's bytes: quotes and backslashes a few bytes apart, now and
    // then another special byte.
    const std::vector<std::string> textUnits = {"\"", "\"", "\\", "p", "pp", "ppppp", "ppppppppppppppppp", "\xC3\xA9",
                                                "\x01"};
    std::mt19937 random(2026);
    for (std::size_t padding = 0; padding < 48; ++padding) {
        const std::vector<std::string>& from = padding % 2 == 0 ? units : textUnits;
        std::string bytes(padding / 2, 'p');
        while (bytes.size() < 3 * 4096) bytes += from[random() % from.size()];
        std::string pieces;
        std::size_t count = 0;
        streamEscapedText(bytes.data(), bytes.size(), [&](const char* piece, std::size_t size) {
            pieces.append(piece, size);
            ++count;
        });
        EXPECT_GT(count, 1u);
        ASSERT_EQ(pieces, escaped(bytes)) << "padding " << padding;
    }
    std::size_t calls = 0;
    streamEscapedText("", 0, [&](const char*, std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0u);
}

TEST(JsonCanonical, FindsTheFirstTopLevelMember) {
    struct Case {
        std::string text;
        std::string key;
        bool found;
        std::string value;  // the member's text as it stands
    };
    const Case cases[] = {
        {R"({"a":1,"b":[1, 2] ,"a":3})", "b", true, "[1, 2]"},
        {R"({"a":1,"b":2,"a":3})", "a", true, "1"},
        {R"( { "x" : { "a" : 5 } , "a" : "s\"t" } )", "a", true, R"("s\"t")"},
        {R"({"\u0061":true})", "a", true, "true"},
        {R"({"x":{"a":5}})", "a", false, ""},
        {R"(["a",1])", "a", false, ""},
        {R"("a")", "a", false, ""},
        {R"({})", "a", false, ""},
        {R"({"a":1,})", "a", false, ""},  // not JSON: no member is trusted
        {R"({"a":1} x)", "a", false, ""},
        {"{\"a\\u0000b\":null}", std::string("a\0b", 3), true, "null"},
    };
    for (const Case& c : cases) {
        MemberSpan span;
        ASSERT_EQ(findTopLevelMember(c.text.data(), c.text.size(), c.key, span), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(c.text.substr(span.offset, span.length), c.value) << c.text;
        }
    }

    // Against Json::get over random texts: the member's text reads to the
    // value that get gives.
    TextMaker maker(7);
    for (int i = 0; i < 5000; ++i) {
        const std::string text = "{\"k1\":" + maker.make() + ",\"k0\":" + maker.make() + "}";
        bool ok = false;
        const Json value = Json::parse(text.data(), text.size(), &ok);
        for (const char* key : {"k0", "k1", "k2"}) {
            MemberSpan span;
            const bool found = findTopLevelMember(text.data(), text.size(), key, span);
            const bool member = ok && std::find(value.keysOrEmpty().begin(), value.keysOrEmpty().end(), key) != value.keysOrEmpty().end();
            ASSERT_EQ(found, member) << text;
            if (!found) continue;

            const Json read = Json::parse(text.data() + span.offset, span.length);
            ASSERT_EQ(read.dump(), value.get(key).dump()) << text;
        }

        // All three in one pass find what each finds alone.
        MemberQuery queries[] = {{"k2"}, {"k1"}, {"k0"}};
        ASSERT_EQ(findTopLevelMembers(text.data(), text.size(), queries, 3), ok) << text;
        for (const MemberQuery& query : queries) {
            MemberSpan alone;
            ASSERT_EQ(query.found, findTopLevelMember(text.data(), text.size(), query.key, alone)) << text;
            if (!query.found) continue;
            EXPECT_EQ(query.span.offset, alone.offset) << text;
            EXPECT_EQ(query.span.length, alone.length) << text;
        }

        // The escaped text between a literal's quotes, counted and written
        // apart from the literal.
        std::string literal;
        appendStringText(text, literal);
        std::string escaped(escapedTextLength(text), '?');
        ASSERT_EQ(writeEscapedText(text, escaped.data()), escaped.data() + escaped.size()) << text;
        EXPECT_EQ('"' + escaped + '"', literal) << text;
    }
}

}  // namespace
}  // namespace kst
