// The reply line of a finished tool call, written from the answer's text in
// place: the answer is transcoded once, straight into the reply, and its
// escaped copy for the assistant's text is made from there.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"
#include "mcp/answer_text.h"

namespace kst::mcp {

// Writes into `line` (emptied first)
//   {"jsonrpc":"2.0","id":id,"result":{"content":[{"type":"text","text":T}],
//    "structuredContent":A,"isError":F<extras>}}
// where A is the answer's compact text (the bytes its parsed value dumps
// to), F whether it reports a failure, and T the summary line (the failure's
// "code: message", or else `text`), a line feed when there is a summary, and
// A. `extras` is written as it is, before the closing braces. The answer's
// holder is freed once it has been read. False, with `line` empty, when the
// answer is not one JSON text.
bool writeToolResultLine(const Json& id, AnswerText&& answer, const std::string& text, std::string_view extras,
                         std::string& line);

}  // namespace kst::mcp
