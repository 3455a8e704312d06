#include "mcp/answer_text.h"

#include "mcp/failure_answer.h"

namespace kst::mcp {

ValueReading AnswerText::reading() { return ValueReading(errorMemberName); }

AnswerText::AnswerText(std::string_view text, const ValueReading& reading) : text_(text) { take(reading); }

AnswerText::AnswerText(const Json& value) {
    auto made = std::make_shared<Made>();
    made->text = value.dump();
    ValueReading found = reading();
    // A value nested deeper than the reader reads (which only code can
    // build) stands for no answer at all, so that the reply reads back.
    if (!readJsonText(made->text.data(), made->text.size(), found)) {
        made->text = Json().dump();
        found = reading();
    }
    take(found);
    // What dump writes reads back to itself: canonical by the writer's own
    // rule, whatever the reading could judge.
    canonical_ = true;
    made->escaped.resize(escapedTextLength(made->text));
    writeEscapedText(made->text, made->escaped.data());
    const std::string_view error =
        hasError_ ? std::string_view(made->text).substr(error_.offset, error_.length) : std::string_view();
    made->failed = readFailure(error, made->summary);
    made_ = std::move(made);
}

void AnswerText::take(const ValueReading& reading) {
    canonical_ = reading.canonical;
    hasError_ = reading.inner.found;
    error_ = reading.inner.span;
}

std::string_view AnswerText::errorText() const {
    // For {"error":12} the offset is 9 and the length 2, giving 12.
    return hasError_ ? text().substr(error_.offset, error_.length) : std::string_view();
}

bool AnswerText::failure(std::string& room, std::string_view& summary) const {
    // Here `summary` points into `room`, so it lasts only while `room` is unchanged; for a made
    // answer `room` is left untouched.
    if (!made_) {
        if (!readFailure(errorText(), room)) return false;
        summary = room;
        return true;
    }
    if (made_->failed) summary = made_->summary;
    return made_->failed;
}

}  // namespace kst::mcp
