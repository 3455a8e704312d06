#include "wire/answer_text.h"

#include <utility>

#include "wire/failure_answer.h"

namespace kst::wire {

ValueReading AnswerText::reading() { return ValueReading(errorMemberName); }

AnswerText AnswerText::inLine(std::string_view text, const ValueReading& reading) {
    AnswerText answer;
    answer.inLine_ = text;
    answer.take(reading);
    return answer;
}

AnswerText AnswerText::made(const Json& value) {
    AnswerText answer;
    answer.owns_ = true;
    answer.owned_ = value.dump();
    ValueReading found = reading();
    // A value nested deeper than the reader reads (which only code can
    // build) stands for no answer at all, so that the reply reads back.
    if (!readJsonText(answer.owned_.data(), answer.owned_.size(), found)) answer.owned_ = Json().dump();
    answer.take(found);
    // What dump writes reads back to itself: canonical by the writer's own
    // rule, whatever the reading could judge.
    answer.canonical_ = true;
    return answer;
}

void AnswerText::take(const ValueReading& reading) {
    canonical_ = reading.canonical;
    const std::string_view error = reading.inner.found
                                       ? text().substr(reading.inner.span.offset, reading.inner.span.length)
                                       : std::string_view();
    failed_ = readFailure(error, failureSummary_);
}

}  // namespace kst::wire
