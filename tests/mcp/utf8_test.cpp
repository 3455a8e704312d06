// The two UTF-8 helpers on the byte patterns that matter.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mcp/utf8.h"

namespace {

using kst::mcp::isValidUtf8;
using kst::mcp::truncateUtf8;

TEST(Utf8, Validity) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {std::string("a\0b", 3), true},
        {"\x7F", true},
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},   // U+D7FF
        {"\xEE\x80\x80", true},   // U+E000
        {"\xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\x80", false},
        {"\xBF", false},
        {"\xC0\x80", false},   // overlong NUL
        {"\xC1\xBF", false},
        {"\xC2", false},        // cut short
        {"\xC2\x41", false},
        {"\xE0\x9F\xBF", false},  // overlong
        {"\xED\xA0\x80", false},  // U+D800
        {"\xED\xBF\xBF", false},  // U+DFFF
        {"\xE2\x80", false},
        {"\xF0\x8F\xBF\xBF", false},  // overlong
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"ok\xF0\x9F\x98", false},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(isValidUtf8(c.bytes.data(), c.bytes.size()), c.valid);
    }
}

// Long ASCII runs are checked many bytes at a time (blocks of 64, then
// words): each of those sequences must be judged the same at every offset
// within the blocks and the words, and at the end.
TEST(Utf8, SequencesAtEveryOffsetOfALongRun) {
    const std::pair<std::string, bool> sequences[] = {
        {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\x80", false},
        {"\xC2", false},    {"\xED\xA0\x80", false},     {"\xFF", false},
    };
    constexpr std::size_t runBytes = 150;
    for (const auto& [sequence, valid] : sequences) {
        for (std::size_t at = 0; at <= runBytes; ++at) {
            std::string text(runBytes, 'a');
            text.insert(at, sequence);
            SCOPED_TRACE(::testing::PrintToString(text));
            EXPECT_EQ(isValidUtf8(text.data(), text.size()), valid);
            // Cut just after the sequence: it ends the text.
            EXPECT_EQ(isValidUtf8(text.data(), at + sequence.size()), valid);
        }
    }
    const std::string plain(1000, 'p');
    EXPECT_TRUE(isValidUtf8(plain.data(), plain.size()));
}

TEST(Utf8, Truncation) {
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::string result;
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc" + ellipsis},
        {"abc", 0, ellipsis},
        {"ab\xC3\xA9", 3, "ab" + ellipsis},           // the cut would split é
        {"ab\xC3\xA9z", 4, "ab\xC3\xA9" + ellipsis},  // the cut falls after é
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, "\xF0\x9F\x98\x80" + ellipsis},
        {"\x80\x80\x80\x80", 2, ellipsis},  // continuation bytes only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(truncateUtf8(c.text, c.maxBytes), c.result);
    }
}

}  // namespace
