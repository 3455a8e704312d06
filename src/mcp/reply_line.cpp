#include "mcp/reply_line.h"

#include <utility>

namespace kst::mcp {

namespace {

// Room for the fixed parts of a reply and a short id, so that a small reply
// is built in the buffer it starts in.
constexpr std::size_t smallReplyBytes = 256;

}  // namespace

void startReply(const Json& id, std::string& line) {
    line.append(replyStart);
    // An id is a number or a string (null only in some errors): written
    // straight, without the writer's walk or its room for a larger value.
    if (id.kind() == Json::Number) {
        appendNumberText(id.number(), line);
    } else if (id.kind() == Json::String) {
        appendStringText(id.textOrEmpty(), line);
    } else {
        id.dumpTo(line);
    }
}

void startReply(std::string_view idText, std::string& line) {
    line.append(replyStart);
    line.append(idText);
}

void appendEmptyResultReply(const Json& id, std::string& line) {
    startReply(id, line);
    line.append(",\"result\":{}}");
}

void appendErrorReply(const Json& id, std::int32_t code, const std::string& message, const Json& data,
                      std::string& line) {
    startReply(id, line);
    line.append(",\"error\":{\"code\":");
    appendNumberText(static_cast<double>(code), line);
    line.append(",\"message\":");
    appendStringText(message, line);
    if (data.kind() != Json::Null) {
        line.append(",\"data\":");
        data.dumpTo(line);
    }
    line.append("}}");
}

std::string errorReplyLine(const Json& id, std::int32_t code, const std::string& message, const Json& data) {
    std::string line;
    line.reserve(smallReplyBytes + message.size());
    appendErrorReply(id, code, message, data, line);
    return line;
}

void appendResultReply(const Json& id, const Json& result, std::string& line) {
    startReply(id, line);
    line.append(",\"result\":");
    result.dumpTo(line);
    line.push_back('}');
}

std::string resultReplyLine(const Json& id, const Json& result) {
    std::string line;
    line.reserve(smallReplyBytes);
    appendResultReply(id, result, line);
    return line;
}

Json serverInfo(const std::string& serverVersion) {
    Json info(Json::Object);
    info.set("name", Json("kestrum"));
    info.set("title", Json("Kestrum"));
    info.set("version", Json(serverVersion));
    return info;
}

void addPerRequestExtras(Json& result, const std::string& serverVersion) {
    Json meta(Json::Object);
    meta.set("io.modelcontextprotocol/serverInfo", serverInfo(serverVersion));
    result.set("resultType", Json("complete"));
    result.set("_meta", std::move(meta));
}

std::string perRequestExtrasText(const std::string& serverVersion) {
    Json extras(Json::Object);
    addPerRequestExtras(extras, serverVersion);
    // {"resultType":...} becomes ,"resultType":...
    std::string text = extras.dump();
    text.front() = ',';
    text.pop_back();
    return text;
}

}  // namespace kst::mcp
