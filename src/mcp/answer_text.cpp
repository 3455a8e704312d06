#include "mcp/answer_text.h"

#include "mcp/failure_answer.h"

namespace kst::mcp {

ValueReading AnswerText::reading() { return ValueReading(errorMemberName); }

AnswerText::AnswerText(std::string_view text, const ValueReading& reading) : text_(text) { take(reading); }

AnswerText::AnswerText(const Json& value) : dumped_(value.dump()) {
    ValueReading found = reading();
    // A value nested deeper than the reader reads (which only code can
    // build) stands for no answer at all, so that the reply reads back.
    if (!readJsonText(dumped_.data(), dumped_.size(), found)) dumped_ = Json().dump();
    take(found);
    // What dump writes reads back to itself: canonical by the writer's own
    // rule, whatever the reading could judge.
    canonical_ = true;
    failed_ = readFailure(errorText(), summary_);
    failureRead_ = true;
}

void AnswerText::take(const ValueReading& reading) {
    canonical_ = reading.canonical;
    hasError_ = reading.inner.found;
    error_ = reading.inner.span;
}

std::string_view AnswerText::errorText() const {
    return hasError_ ? text().substr(error_.offset, error_.length) : std::string_view();
}

bool AnswerText::failure(std::string& summary) const {
    if (!failureRead_) return readFailure(errorText(), summary);
    if (failed_) summary = summary_;
    return failed_;
}

}  // namespace kst::mcp
