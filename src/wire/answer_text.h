// AnswerText: a tool's answer as the JSON text it arrived in, so that a large
// answer is never built as a tree of values only to be written out again,
// nor read again for what the reading of its line found already.
#pragma once

#include <memory>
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
    // must outlive the answer's reply.
    AnswerText(std::string_view text, const ValueReading& reading);
    // The answer's dump. Not explicit: every answer the program makes itself
    // is a value and goes where an AnswerText is taken.
    AnswerText(const Json& value);
    AnswerText(AnswerText&& other) noexcept;
    AnswerText& operator=(AnswerText&& other) noexcept;
    AnswerText(const AnswerText&) = delete;
    AnswerText& operator=(const AnswerText&) = delete;

    // The same answer, made and read once, for one more reply: an answer
    // handed out many times (every call lost with a connection takes the
    // same one) is kept by its owner, which must outlive the view.
    AnswerText view() const;

    std::string_view text() const { return made_ ? std::string_view(made_->text) : text_; }
    // Whether the text is already what Json::parse followed by dump gives.
    bool canonical() const { return canonical_; }
    // The text of the value of the answer's first top-level "error" member;
    // empty when it has none.
    std::string_view errorText() const;
    // Whether the answer reports a failure, and then its summary, as
    // readFailure reads them from errorText(): read at making for an answer
    // the program made, and then viewed where it is kept; read at each ask
    // for one from a line, into `room`. `summary` is left as it was when
    // the answer reports none.
    bool failure(std::string& room, std::string_view& summary) const;
    // The text escaped as the content of a JSON string (writeEscapedText's
    // form), made with an answer the program made; empty for one from a
    // line, whose text may be many megabytes and is escaped as it is
    // written.
    std::string_view madeEscapedText() const { return made_ ? std::string_view(made_->escaped) : std::string_view(); }

private:
    // What is made, once, of an answer the program made.
    struct Made {
        std::string text;
        std::string escaped;
        bool failed = false;
        std::string summary;
    };

    AnswerText() = default;
    void take(const ValueReading& reading);

    // An answer the program made: held here, or viewed where its owner
    // keeps it.
    std::unique_ptr<const Made> owned_;
    const Made* made_ = nullptr;
    std::string_view text_;  // or one in its line
    bool canonical_ = false;
    bool hasError_ = false;
    MemberSpan error_;
};

}  // namespace kst::wire
