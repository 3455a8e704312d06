// The reply line of a finished tool call, made from the answer's text as it
// came: the answer is never held in a second form. Its escaped copy for the
// assistant's text and its plain copy are each transcoded from the answer's
// own bytes, in the same way, through buffers of fixed size, and leave in
// pieces as they are made.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.h"
#include "mcp/answer_text.h"

namespace kst::mcp {

// The line
//   {"jsonrpc":"2.0","id":id,"result":{"content":[{"type":"text","text":T}],
//    "structuredContent":A,"isError":F<extras>}}
// where A is the answer's compact text (the bytes its parsed value dumps
// to), F whether it reports a failure, and T the summary line (the
// failure's "code: message", or else `text`), a line feed when there is a
// summary, and A. `extras` is written as it is, before the closing braces.
class ToolResultLine {
public:
    using Pieces = std::function<void(const char* bytes, std::size_t size)>;

    // Reads the answer once, for whether it is one JSON text and for its
    // failure, and makes everything the writing needs: the only place where
    // memory can run out (std::bad_alloc), before any byte of the line has
    // been written.
    ToolResultLine(const Json& id, AnswerText&& answer, const std::string& text, std::string_view extras);

    // False when the answer is not one JSON text; nothing may be written.
    bool answerIsJson() const { return answerIsJson_; }

    // Hands the line, without a line feed, to `write` in pieces, and frees
    // the answer's holder. Allocates nothing. Once.
    void writeTo(const Pieces& write);

private:
    AnswerText answer_;
    bool answerIsJson_ = false;
    // Up to the escaped summary, and from "isError" on.
    std::string head_;
    std::string tail_;
    // A piece of the answer's compact text, and the room to escape it.
    std::string canonical_;
    std::unique_ptr<char[]> escaped_;
};

}  // namespace kst::mcp
