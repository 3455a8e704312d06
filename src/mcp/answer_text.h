// AnswerText: a tool's answer as the JSON text it arrived in, so that a large
// answer is never built as a tree of values only to be written out again,
// nor read again for what the reading of its line found already.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"
#include "json/json_canonical.h"

namespace kst::mcp {

class AnswerText {
public:
    // How an answer is read where it arrives, in the pass that finds it in
    // its line: for whether its text is canonical and for its own "error".
    static ValueReading reading();

    // An answer found in a line that was one JSON text, with what `reading`
    // (made by reading()) found of it. The text is not copied: the line
    // must outlive the answer's reply.
    AnswerText(std::string_view text, const ValueReading& reading);
    // The answer's dump. Not explicit: every answer the program makes itself
    // is a value and goes where an AnswerText is taken.
    AnswerText(const Json& value);

    std::string_view text() const { return dumped_.empty() ? text_ : std::string_view(dumped_); }
    // Whether the text is already what Json::parse followed by dump gives.
    bool canonical() const { return canonical_; }
    // The text of the value of the answer's first top-level "error" member;
    // empty when it has none.
    std::string_view errorText() const;
    // Whether the answer reports a failure, and then its summary, as
    // readFailure reads them from errorText(). Read once when the program
    // made the answer, which it may hand out many times (every call lost
    // with a connection takes the same one); read at each ask otherwise.
    bool failure(std::string& summary) const;

private:
    void take(const ValueReading& reading);

    std::string dumped_;      // the text of an answer the program made
    std::string_view text_;   // or that of one in its line
    bool canonical_ = false;
    bool hasError_ = false;
    MemberSpan error_;
    // Of an answer the program made: its failure, read at making.
    bool failureRead_ = false;
    bool failed_ = false;
    std::string summary_;
};

}  // namespace kst::mcp
