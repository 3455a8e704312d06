// The reply lines of the server, written in pieces rather than built as an
// envelope value: the pieces give exactly the bytes of dumping the envelope,
// without copying an id, a result or data into it first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace kst::mcp {

// What every reply starts with, before its id.
inline constexpr std::string_view replyStart = "{\"jsonrpc\":\"2.0\",\"id\":";

// Appends the start of a reply, {"jsonrpc":"2.0","id":<id>, to `line`.
void startReply(const Json& id, std::string& line);
// The same from the id's text as it dumps, written as it is: a reply to a
// call kept by that text needs no value of the id.
void startReply(std::string_view idText, std::string& line);

// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message[,"data":data]}}
// with "data" left out when it is Null: appended to `line`, or as a line of
// its own.
void appendErrorReply(const Json& id, std::int32_t code, const std::string& message, const Json& data,
                      std::string& line);
std::string errorReplyLine(const Json& id, std::int32_t code, const std::string& message, const Json& data);

// {"jsonrpc":"2.0","id":id,"result":result}, appended or on its own.
void appendResultReply(const Json& id, const Json& result, std::string& line);
std::string resultReplyLine(const Json& id, const Json& result);

// {"jsonrpc":"2.0","id":id,"result":{}}, the answer to a ping.
void appendEmptyResultReply(const Json& id, std::string& line);

// {"name":"kestrum","title":"Kestrum","version":serverVersion}
Json serverInfo(const std::string& serverVersion);

// Appends "resultType" and "_meta" (naming the server) to a result of a
// request that stands on its own.
void addPerRequestExtras(Json& result, const std::string& serverVersion);

// The same members as text, each after a comma: what they add to the end of
// a result's text.
std::string perRequestExtrasText(const std::string& serverVersion);

}  // namespace kst::mcp
