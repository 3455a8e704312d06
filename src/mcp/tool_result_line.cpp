#include "mcp/tool_result_line.h"

#include <utility>

#include "json/json_canonical.h"
#include "mcp/failure_answer.h"
#include "mcp/reply_line.h"

namespace kst::mcp {

namespace {

constexpr std::string_view textStart = R"(,"result":{"content":[{"type":"text","text":")";
constexpr std::string_view textEnd = R"("}],"structuredContent":)";
constexpr std::string_view isErrorStart = R"(,"isError":)";
constexpr std::string_view lineEnd = "}}";

// The piece of compact text made at a time. Its escaped form is at most six
// bytes for each byte (a control character as \u00XX).
constexpr std::size_t canonicalPieceBytes = 16384;
constexpr std::size_t escapedBytesPerByte = 6;

}  // namespace

ToolResultLine::ToolResultLine(const Json& id, AnswerText&& answer, const std::string& text, std::string_view extras)
    : answer_(std::move(answer)) {
    const char* const source = answer_.holder.data() + answer_.offset;
    MemberQuery error{"error"};
    answerIsJson_ = checkJsonText(source, answer_.length, &error);
    if (!answerIsJson_) return;

    std::string summary;
    const std::string_view errorText =
        error.found ? std::string_view(source + error.span.offset, error.span.length) : std::string_view();
    const bool failed = readFailure(errorText, summary);
    if (!failed) summary = text;
    if (!summary.empty()) summary.push_back('\n');

    startReply(id, head_);
    head_.append(textStart);
    const std::size_t summaryAt = head_.size();
    head_.resize(summaryAt + escapedTextLength(summary));
    writeEscapedText(summary, head_.data() + summaryAt);

    tail_.append(isErrorStart);
    tail_.append(failed ? "true" : "false");
    tail_.append(extras);
    tail_.append(lineEnd);

    canonical_.reserve(canonicalPieceBytes);
    escaped_ = std::make_unique<char[]>(escapedBytesPerByte * canonical_.capacity());
}

void ToolResultLine::writeTo(const Pieces& write) {
    const AnswerText source = std::move(answer_);
    const char* const text = source.holder.data() + source.offset;
    write(head_.data(), head_.size());
    // The pieces end at character boundaries, so each is escaped alone
    // exactly as the whole text would be.
    streamCanonicalText(text, source.length, canonical_, [&](const char* bytes, std::size_t size) {
        write(escaped_.get(), static_cast<std::size_t>(writeEscapedText({bytes, size}, escaped_.get()) - escaped_.get()));
    });
    write(textEnd.data(), textEnd.size());
    streamCanonicalText(text, source.length, canonical_, write);
    write(tail_.data(), tail_.size());
}

}  // namespace kst::mcp
