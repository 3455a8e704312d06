#include "mcp/tool_result_line.h"

#include <cstring>

#include "json/json_canonical.h"
#include "mcp/failure_answer.h"
#include "mcp/reply_line.h"

namespace kst::mcp {

namespace {

constexpr std::string_view textStart = R"(,"result":{"content":[{"type":"text","text":")";
constexpr std::string_view textEnd = R"("}],"structuredContent":)";
constexpr std::string_view isErrorStart = R"(,"isError":)";
constexpr std::string_view lineEnd = "}}";

// Room for the fixed parts, the id and the summary beyond three times the
// answer's text (its plain copy, and an escaped copy up to twice as long),
// so that the reply usually does not move while it is written (an answer
// whose canonical text is longer, or whose escaped copy is more than twice
// as long, makes it move once; nothing keeps a pointer across that).
constexpr std::size_t fixedReplyBytes = 512;
constexpr std::size_t answerCopiesRoom = 3;

void put(std::string_view piece, char*& at) {
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
}

}  // namespace

bool writeToolResultLine(const Json& id, AnswerText&& answer, const std::string& text, std::string_view extras,
                         std::string& line) {
    line.clear();
    // Reserved, not filled: pages of it that are never written are never
    // touched either.
    line.reserve(fixedReplyBytes + answerCopiesRoom * answer.length + 2 * text.size() + extras.size());
    startReply(id, line);
    line.append(textStart);
    const std::size_t answerAt = line.size();
    MemberQuery error{"error"};
    {
        // The holder goes as soon as the answer has been read out of it.
        const AnswerText source = std::move(answer);
        if (!appendCanonicalText(source.holder.data() + source.offset, source.length, line, &error)) {
            line.clear();
            return false;
        }
    }
    const std::size_t answerLength = line.size() - answerAt;

    std::string summary;
    const std::string_view errorText =
        error.found ? std::string_view(line).substr(answerAt + error.span.offset, error.span.length) : std::string_view();
    const bool failed = readFailure(errorText, summary);
    if (!failed) summary = text;
    if (!summary.empty()) summary.push_back('\n');

    // The plain copy moves to where it belongs, after the escaped copy, which
    // is then written from it into the room left before it.
    const std::size_t summaryEscaped = escapedTextLength(summary);
    const std::size_t answerEscaped = escapedTextLength(std::string_view(line).substr(answerAt, answerLength));
    const std::string_view isError = failed ? "true" : "false";
    const std::size_t plainAt = answerAt + summaryEscaped + answerEscaped + textEnd.size();
    line.resize(plainAt + answerLength + isErrorStart.size() + isError.size() + extras.size() + lineEnd.size());
    char* const buffer = line.data();
    std::memmove(buffer + plainAt, buffer + answerAt, answerLength);

    char* at = writeEscapedText(summary, buffer + answerAt);
    at = writeEscapedText(std::string_view(buffer + plainAt, answerLength), at);
    put(textEnd, at);
    at += answerLength;
    put(isErrorStart, at);
    put(isError, at);
    put(extras, at);
    put(lineEnd, at);
    return true;
}

}  // namespace kst::mcp
