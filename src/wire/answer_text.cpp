#include "wire/answer_text.h"

#include <utility>

#include "wire/failure_answer.h"

namespace kst::wire {

ValueReading AnswerText::reading() { return ValueReading(errorMemberName); }

AnswerText::AnswerText(std::string_view text, const ValueReading& reading) : text_(text) { take(reading); }

AnswerText::AnswerText(const Json& value) {
    auto made = std::make_unique<Made>();
    made->text = value.dump();
    ValueReading found = reading();
    // A value nested deeper than the reader reads (which only code can
    // build) stands for no answer at all, so that the reply reads back.
    if (!readJsonText(made->text.data(), made->text.size(), found)) made->text = Json().dump();
    take(found);
    // What dump writes reads back to itself: canonical by the writer's own
    // rule, whatever the reading could judge.
    canonical_ = true;
    made->escaped.resize(escapedTextLength(made->text));
    writeEscapedText(made->text, made->escaped.data());
    const std::string_view error =
        hasError_ ? std::string_view(made->text).substr(error_.offset, error_.length) : std::string_view();
    made->failed = readFailure(error, made->summary);
    made_ = made.get();
    owned_ = std::move(made);
}

AnswerText::AnswerText(AnswerText&& other) noexcept
    : owned_(std::move(other.owned_)),
      made_(std::exchange(other.made_, nullptr)),
      text_(other.text_),
      canonical_(other.canonical_),
      hasError_(other.hasError_),
      error_(other.error_) {}

AnswerText& AnswerText::operator=(AnswerText&& other) noexcept {
    if (this != &other) {
        owned_ = std::move(other.owned_);
        made_ = std::exchange(other.made_, nullptr);
        text_ = other.text_;
        canonical_ = other.canonical_;
        hasError_ = other.hasError_;
        error_ = other.error_;
    }
    return *this;
}

AnswerText AnswerText::view() const {
    AnswerText viewed;
    viewed.made_ = made_;
    viewed.text_ = text_;
    viewed.canonical_ = canonical_;
    viewed.hasError_ = hasError_;
    viewed.error_ = error_;
    return viewed;
}

void AnswerText::take(const ValueReading& reading) {
    canonical_ = reading.canonical;
    hasError_ = reading.inner.found;
    error_ = reading.inner.span;
}

std::string_view AnswerText::errorText() const {
    return hasError_ ? text().substr(error_.offset, error_.length) : std::string_view();
}

bool AnswerText::failure(std::string& room, std::string_view& summary) const {
    if (!made_) {
        if (!readFailure(errorText(), room)) return false;
        summary = room;
        return true;
    }
    if (made_->failed) summary = made_->summary;
    return made_->failed;
}

}  // namespace kst::wire
