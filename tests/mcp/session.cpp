#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mcp/tool_catalogue.h"

namespace kst::mcp::testing {

Session::Session(std::string serverVersion)
    : protocol(
          std::move(serverVersion), [this](const char* bytes, std::size_t size) { takePiece(bytes, size); },
          [this](kst::wire::ToolCall&& call) {
              calls.push_back(RecordedCall{call.callId, call.tool, call.arguments.dump(), call.client,
                                           call.outcomeUnknownWhenLost});
              if (whenCalled) whenCalled(calls.back());
          },
          [this](std::int64_t callId) { cancels.push_back(callId); }) {}

void Session::takePiece(const char* bytes, std::size_t size) {
    if (keepPieces) pieces.emplace_back(bytes, size);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n') {
            written.push_back(std::move(open_));
            open_.clear();
        } else {
            open_.push_back(bytes[i]);
        }
    }
}

std::vector<std::string> Session::linesSince(std::size_t before) {
    EXPECT_EQ(open_, "") << "a reply without its line feed";
    return {written.begin() + static_cast<std::ptrdiff_t>(before), written.end()};
}

std::vector<std::string> Session::send(const std::string& line) {
    const std::size_t before = written.size();
    protocol.handleLine(line.data(), line.size());
    return linesSince(before);
}

std::vector<std::string> Session::sendAll(const std::vector<std::string>& lines) {
    std::vector<std::string> all;
    for (const std::string& line : lines) {
        for (std::string& out : send(line)) all.push_back(std::move(out));
    }
    return all;
}

std::vector<std::string> Session::complete(std::int64_t callId, const Json& answer,
                                           const std::string& text) {
    const std::size_t before = written.size();
    protocol.completeCall(callId, answer, text);
    return linesSince(before);
}

std::string initializeLine(const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
           R"("clientInfo":{"name":"Desk","version":"9.1"}}})";
}

std::string perRequestMeta(const std::string& extra) {
    return R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
           R"("io.modelcontextprotocol/clientCapabilities":{})" +
           extra + "}";
}

std::string toolCallLine(const std::string& id, const std::string& tool,
                         const std::string& arguments, bool perRequest) {
    std::string params = R"({"name":")" + tool + "\"";
    if (!arguments.empty()) params += R"(,"arguments":)" + arguments;
    if (perRequest) params += "," + perRequestMeta();
    params += "}";
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":)" + params + "}";
}

namespace {

std::string messageLine(const std::string& members, const std::string& params) {
    std::string line = R"({"jsonrpc":"2.0",)" + members;
    if (!params.empty()) line += R"(,"params":)" + params;
    return line + "}";
}

}  // namespace

std::string requestLine(const std::string& id, const std::string& method, const std::string& params) {
    return messageLine(R"("id":)" + id + R"(,"method":")" + method + "\"", params);
}

std::string notificationLine(const std::string& method, const std::string& params) {
    return messageLine(R"("method":")" + method + "\"", params);
}

Json parsed(const std::string& text) {
    bool ok = false;
    Json value = Json::parse(text.data(), text.size(), &ok);
    EXPECT_TRUE(ok) << text;
    return value;
}

std::string catalogueOnOneLine() {
    std::string text(toolCatalogueText, toolCatalogueLength);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

std::string errorLine(const std::string& id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + message + "\"}}";
}

std::string errorLine(const std::string& id, int code, const std::string& message,
                      const std::string& data) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + message + R"(","data":)" + data + "}}";
}

std::string resultLine(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

std::string perRequestExtras(const std::string& version) {
    return R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":)"
           R"({"name":"kestrum","title":"Kestrum","version":")" +
           version + "\"}}";
}

std::string toolResultLine(const std::string& id, const std::string& escapedText,
                           const std::string& answer, bool isError, bool perRequest) {
    std::string result = R"({"content":[{"type":"text","text":")" + escapedText +
                         R"("}],"structuredContent":)" + answer +
                         R"(,"isError":)" + (isError ? "true" : "false");
    if (perRequest) result += "," + perRequestExtras();
    result += "}";
    return resultLine(id, result);
}

std::string canonical(const std::string& jsonText) { return parsed(jsonText).dump(); }

}  // namespace kst::mcp::testing
