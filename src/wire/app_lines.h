// The lines of the application's socket: the writers of the four lines the
// program sends (hello, beat, call, cancel), each one compact JSON text and
// its line feed, and the reader of the one line it takes, the answer to a
// call. They know no descriptor: the connection moves the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_canonical.h"
#include "wire/answer_text.h"
#include "wire/tool_call.h"

namespace kst::wire {

// The first line of every connection, and the sign of life sent while
// connected.
inline constexpr std::string_view helloLine = "{\"hello\":1}\n";
inline constexpr std::string_view beatLine = "{\"beat\":true}\n";

// {"call":N,"tool":T,"arguments":A,"client":{"name":C,"version":V}} and its
// line feed, appended to `out`: written as text straight where it goes out
// from, in the form the value would dump to, the arguments from where they
// lie, so that no value is built and nothing copied.
void appendCallLine(const ToolCall& call, std::string& out);
// {"cancel":N} and its line feed, appended to `out`.
void appendCancelLine(std::int64_t callId, std::string& out);

// One answer line, {"call":C,"answer":A,"text":S} (any order, other members
// ignored), read in one pass for its three members, and the answer on the
// way for all its reply needs to know of it. Only the small members are
// parsed; the answer, which may be many megabytes, stays the text it is.
class AnswerLine {
public:
    // Reads `line`, without its line feed, which must outlive this reading
    // and every answer taken from it.
    explicit AnswerLine(std::string_view line);

    // The call answered, as the "call" member's numberOr(-1) gives it, cut
    // toward zero; -1 when the line is no JSON object or names no call a
    // signed 64-bit number can hold.
    std::int64_t callId() const { return callId_; }
    // The "text" member when it is a String; "" otherwise.
    std::string summary() const;
    // The "answer" member as the text it is in the line; null when absent.
    AnswerText answer() const;

private:
    std::string_view line_;
    std::int64_t callId_ = -1;
    MemberQuery answer_{"answer"};
    MemberQuery summary_{"text"};
    ValueReading answerReading_;
};

}  // namespace kst::wire
