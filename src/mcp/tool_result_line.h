// The reply line of a finished tool call, made from the answer's text as it
// came. An answer that is canonical already is written from its own bytes:
// escaped for the assistant's text, then as it stands. Any other one of up
// to 16 KiB is transcoded once, whole, as the line is made, and written in
// the same way from that text. A larger one is never held in a second form:
// it is transcoded from its bytes twice, through a buffer of bounded size,
// once escaped and once plain. Either way the line leaves in pieces as it
// is made.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "wire/answer_text.h"

namespace kst::mcp {

// The line
//   {"jsonrpc":"2.0","id":I,"result":{"content":[{"type":"text","text":T}],
//    "structuredContent":A,"isError":F<extras>}}
// where I is the request id's text as it dumps (written as it is), A the
// answer's compact text (the bytes its parsed value dumps to), F whether it
// reports a failure, and T the summary line (the failure's "code: message",
// or else `text`), a line feed when there is a summary, and A. `extras` is
// written as it is, before the closing braces.
class ToolResultLine {
public:
    using Pieces = std::function<void(const char* bytes, std::size_t size)>;

    // Reads the answer's failure from the text of its "error" member alone,
    // and makes everything the writing needs: the only place where memory
    // can run out (std::bad_alloc), before any byte of the line has been
    // written.
    ToolResultLine(std::string_view idText, wire::AnswerText&& answer, const std::string& text, std::string_view extras);

    // Hands the line, without a line feed, to `write` in pieces. Allocates
    // nothing. Once.
    void writeTo(const Pieces& write);

private:
    wire::AnswerText answer_;
    // Up to the escaped summary, then from "isError" on (from tailAt_).
    std::string frame_;
    std::size_t tailAt_ = 0;
    // The compact text of an answer that is not canonical: whole when
    // `transcoded_`, else a piece of it at a time.
    std::string canonical_;
    bool transcoded_ = false;
};

}  // namespace kst::mcp
