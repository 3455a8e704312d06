// AnswerText: a tool's answer as JSON text, so that a large answer is never
// built as a tree of values only to be written out again, nor read again
// for what the reading of its line found already. Each answer says what it
// holds: a view of the text in the line it arrived in, or a string of its
// own, the dump of a value the program made; each is made by its own named
// factory. Whether the answer reports a failure is read once, as it is made.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"
#include "json/json_canonical.h"

namespace kst::wire {

class AnswerText {
public:
    // How an answer is read where it arrives, in the pass that finds it in
    // its line: for whether its text is canonical and for its own "error".
    static ValueReading reading();

    // An answer found in a line that was one JSON text, with what `reading`
    // (made by reading()) found of it. The text is not copied: the line
    // must outlive the answer.
    static AnswerText inLine(std::string_view text, const ValueReading& reading);
    // The dump of `value`, held by the answer.
    static AnswerText made(const Json& value);

    AnswerText(AnswerText&&) noexcept = default;
    AnswerText& operator=(AnswerText&&) noexcept = default;
    AnswerText(const AnswerText&) = delete;
    AnswerText& operator=(const AnswerText&) = delete;

    std::string_view text() const { return owns_ ? std::string_view(owned_) : inLine_; }
    // Whether the text is already what Json::parse followed by dump gives.
    bool canonical() const { return canonical_; }
    // Whether the answer reports a failure (its first top-level "error"
    // member is an Object), and then its summary "code: message", as
    // readFailure reads them.
    bool failed() const { return failed_; }
    const std::string& failureSummary() const { return failureSummary_; }

private:
    AnswerText() = default;
    // Takes the judgement of `reading` over text() and reads the failure.
    void take(const ValueReading& reading);

    bool owns_ = false;
    std::string owned_;
    std::string_view inLine_;
    bool canonical_ = false;
    bool failed_ = false;
    std::string failureSummary_;
};

}  // namespace kst::wire
