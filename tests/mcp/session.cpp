#include "session.h"

#include <gtest/gtest.h>

namespace kst::mcp::testing {

Session::Session(std::string serverVersion) : protocol(std::move(serverVersion)) {
    protocol.output = [this](const std::string& line) { written.push_back(line); };
    protocol.onToolCall = [this](std::int64_t callId, const std::string& tool, const Json& arguments,
                                 const Protocol::Client& client) {
        calls.push_back(RecordedCall{callId, tool, arguments.dump(), client});
        if (whenCalled) whenCalled(calls.back());
    };
    protocol.onCancel = [this](std::int64_t callId) { cancels.push_back(callId); };
}

std::vector<std::string> Session::send(const std::string& line) {
    const std::size_t before = written.size();
    protocol.handleLine(line.data(), line.size());
    return {written.begin() + static_cast<std::ptrdiff_t>(before), written.end()};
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
    return {written.begin() + static_cast<std::ptrdiff_t>(before), written.end()};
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

std::string canonical(const std::string& jsonText) {
    bool ok = false;
    const Json value = Json::parse(jsonText.data(), jsonText.size(), &ok);
    EXPECT_TRUE(ok) << jsonText;
    return value.dump();
}

}  // namespace kst::mcp::testing
