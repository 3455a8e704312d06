#include "mcp/tool_result_line.h"

#include <algorithm>
#include <utility>

#include "json/json_canonical.h"
#include "mcp/reply_line.h"

namespace kst::mcp {

namespace {

constexpr std::string_view textStart = R"(,"result":{"content":[{"type":"text","text":")";
constexpr std::string_view textEnd = R"("}],"structuredContent":)";
constexpr std::string_view isErrorStart = R"(,"isError":)";
constexpr std::string_view lineEnd = "}}";

// The longest answer that is not canonical whose compact text is made whole,
// at once; a longer one's is made this much at a time.
constexpr std::size_t canonicalPieceBytes = 16384;
static_assert(canonicalPieceBytes >= smallestStreamBufferBytes);

}  // namespace

ToolResultLine::ToolResultLine(std::string_view idText, wire::AnswerText&& answer, const std::string& text,
                               std::string_view extras)
    : answer_(std::move(answer)) {
    const bool failed = answer_.failed();
    const std::string_view summary = failed ? std::string_view(answer_.failureSummary()) : std::string_view(text);
    // A summary goes before the answer on a line of its own.
    constexpr std::string_view lineFeed = "\n";

    // Both ends of the line in one block, made to their size at once.
    const std::string_view isError = failed ? "true" : "false";
    const std::size_t summaryLength =
        summary.empty() ? 0 : escapedTextLength(summary) + escapedTextLength(lineFeed);
    frame_.reserve(replyStart.size() + idText.size() + textStart.size() + summaryLength + isErrorStart.size() +
                   isError.size() + extras.size() + lineEnd.size());
    startReply(idText, frame_);
    frame_.append(textStart);
    const std::size_t summaryAt = frame_.size();
    frame_.resize(summaryAt + summaryLength);
    if (!summary.empty()) writeEscapedText(lineFeed, writeEscapedText(summary, frame_.data() + summaryAt));

    tailAt_ = frame_.size();
    frame_.append(isErrorStart);
    frame_.append(isError);
    frame_.append(extras);
    frame_.append(lineEnd);

    if (!answer_.canonical()) {
        // One of moderate size is transcoded once, here, whole; a larger one
        // is transcoded twice as it is written, through a buffer of bounded
        // size, so that its compact text is never held whole beside it.
        const std::string_view answerText = answer_.text();
        if (answerText.size() <= canonicalPieceBytes &&
            appendCanonicalText(answerText.data(), answerText.size(), canonical_)) {
            transcoded_ = true;
        } else {
            canonical_.clear();
            canonical_.reserve(std::clamp(answerText.size(), smallestStreamBufferBytes, canonicalPieceBytes));
        }
    }
}

void ToolResultLine::writeTo(const Pieces& write) {
    const std::string_view answer = transcoded_ ? std::string_view(canonical_) : answer_.text();
    write(frame_.data(), tailAt_);
    if (answer_.canonical() || transcoded_) {
        streamEscapedText(answer.data(), answer.size(), write);
        write(textEnd.data(), textEnd.size());
        write(answer.data(), answer.size());
    } else {
        // The compact text's pieces end at character boundaries, and are
        // escaped each alone exactly as the whole text would be.
        streamCanonicalText(answer.data(), answer.size(), canonical_, [&](const char* bytes, std::size_t size) {
            streamEscapedText(bytes, size, write);
        });
        write(textEnd.data(), textEnd.size());
        streamCanonicalText(answer.data(), answer.size(), canonical_, write);
    }
    write(frame_.data() + tailAt_, frame_.size() - tailAt_);
}

}  // namespace kst::mcp
