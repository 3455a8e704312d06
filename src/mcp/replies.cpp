#include "mcp/replies.h"

#include <algorithm>
#include <utility>

#include "json/json_canonical.h"
#include "mcp/tool_catalogue.h"

namespace kst::mcp {

namespace {

// What every reply starts with, before its id.
constexpr std::string_view replyStart = "{\"jsonrpc\":\"2.0\",\"id\":";
// What ends every reply that has a result: the result's brace, the
// envelope's and the line feed.
constexpr std::string_view resultEnd = "}}\n";

constexpr std::string_view textStart = R"(,"result":{"content":[{"type":"text","text":")";
constexpr std::string_view textEnd = R"("}],"structuredContent":)";
constexpr std::string_view isErrorStart = R"(,"isError":)";

// The longest answer that is not canonical whose compact text is made whole,
// at once; a longer one's is made this much at a time.
constexpr std::size_t canonicalPieceBytes = 16384;
static_assert(canonicalPieceBytes >= smallestStreamBufferBytes);

// How long, and for whom, a client may keep the discovery answer and the
// tool list of a per-request exchange: the catalogue never changes while the
// program runs.
constexpr double cacheTtlMs = 3600000;  // one hour
constexpr const char* cacheScope = "public";

// The members of `object`, each after a comma: what they add to the end of
// a result's text. {"a":1,"b":2} becomes ,"a":1,"b":2
std::string membersText(const Json& object) {
    std::string text = object.dump();
    text.front() = ',';
    text.pop_back();
    return text;
}

}  // namespace

Json serverInfo(const std::string& serverVersion) {
    Json info(Json::Object);
    info.set("name", Json("kestrum"));
    info.set("title", Json("Kestrum"));
    info.set("version", Json(serverVersion));
    return info;
}

// ---- The reply of a finished tool call ----

ToolResultReply::ToolResultReply(std::string_view idText, wire::AnswerText&& answer, const std::string& text,
                                 std::string_view extras)
    : answer_(std::move(answer)) {
    const bool failed = answer_.failed();
    const std::string_view summary = failed ? std::string_view(answer_.failureSummary()) : std::string_view(text);
    // A summary goes before the answer on a line of its own.
    constexpr std::string_view lineFeed = "\n";

    // Both ends of the reply in one block, made to their size at once.
    const std::string_view isError = failed ? "true" : "false";
    const std::size_t summaryLength =
        summary.empty() ? 0 : escapedTextLength(summary) + escapedTextLength(lineFeed);
    frame_.reserve(replyStart.size() + idText.size() + textStart.size() + summaryLength + isErrorStart.size() +
                   isError.size() + extras.size() + resultEnd.size());
    frame_.append(replyStart);
    frame_.append(idText);
    frame_.append(textStart);
    const std::size_t summaryAt = frame_.size();
    frame_.resize(summaryAt + summaryLength);
    if (!summary.empty()) writeEscapedText(lineFeed, writeEscapedText(summary, frame_.data() + summaryAt));

    tailAt_ = frame_.size();
    frame_.append(isErrorStart);
    frame_.append(isError);
    frame_.append(extras);
    frame_.append(resultEnd);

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

void ToolResultReply::writeTo(const ReplySink& write) {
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

// ---- The writer ----

namespace {

// Room for the fixed parts of a reply and a short id, so that a small reply
// is built in the buffer it starts in.
constexpr std::size_t smallReplyBytes = 256;

}  // namespace

ReplyWriter::ReplyWriter(const std::string& serverVersion, ReplySink output) : output_(std::move(output)) {
    Json extras(Json::Object);
    Json meta(Json::Object);
    meta.set("io.modelcontextprotocol/serverInfo", serverInfo(serverVersion));
    extras.set("resultType", Json("complete"));
    extras.set("_meta", std::move(meta));
    perRequestExtras_ = membersText(extras);

    Json hints(Json::Object);
    hints.set("ttlMs", Json(cacheTtlMs));
    hints.set("cacheScope", Json(cacheScope));
    cacheableExtras_ = membersText(hints) + perRequestExtras_;

    line_.reserve(smallReplyBytes);
}

std::string_view ReplyWriter::tail(Extras extras) const {
    switch (extras) {
        case Extras::perRequest:
            return perRequestExtras_;
        case Extras::perRequestCacheable:
            return cacheableExtras_;
        case Extras::none:
            break;
    }
    return {};
}

void ReplyWriter::startReply(const Json& id) {
    line_.clear();
    line_.append(replyStart);
    // An id is a number or a string (null only in some errors): written
    // straight, without the writer's walk or its room for a larger value.
    if (id.kind() == Json::Number) {
        appendNumberText(id.number(), line_);
    } else if (id.kind() == Json::String) {
        appendStringText(id.textOrEmpty(), line_);
    } else {
        id.dumpTo(line_);
    }
}

void ReplyWriter::send() { output_(line_.data(), line_.size()); }

void ReplyWriter::error(const Json& id, std::int32_t code, const std::string& message, const Json& data) {
    startReply(id);
    line_.append(",\"error\":{\"code\":");
    appendNumberText(static_cast<double>(code), line_);
    line_.append(",\"message\":");
    appendStringText(message, line_);
    if (data.kind() != Json::Null) {
        line_.append(",\"data\":");
        data.dumpTo(line_);
    }
    line_.append(resultEnd);
    send();
}

void ReplyWriter::result(const Json& id, const Json& result, Extras extras) {
    startReply(id);
    line_.append(",\"result\":");
    result.dumpTo(line_);
    if (const std::string_view more = tail(extras); !more.empty()) {
        // The result's own closing brace goes after the extras; a result
        // without members takes them without their first comma.
        line_.pop_back();
        line_.append(line_.back() == '{' ? more.substr(1) : more);
        line_.push_back('}');
    }
    line_.append(resultEnd.substr(1));
    send();
}

void ReplyWriter::emptyResult(const Json& id) {
    startReply(id);
    line_.append(",\"result\":{");
    line_.append(resultEnd);
    send();
}

void ReplyWriter::toolList(const Json& id, Extras extras) {
    // Everything after the id is the same in every reply of a mode: the
    // catalogue's text made once for the process, the tail with the writer.
    const std::string& catalogue = toolCatalogueCompactText();
    startReply(id);
    line_.append(",\"result\":{\"tools\":");
    send();
    output_(catalogue.data(), catalogue.size());
    line_.clear();
    line_.append(tail(extras));
    line_.append(resultEnd);
    send();
}

ToolResultReply ReplyWriter::toolResult(std::string_view idText, wire::AnswerText&& answer, const std::string& text,
                                        bool perRequest) const {
    return ToolResultReply(idText, std::move(answer), text,
                           tail(perRequest ? Extras::perRequest : Extras::none));
}

}  // namespace kst::mcp
