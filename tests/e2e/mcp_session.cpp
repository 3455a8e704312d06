/*
 * Builds the request lines, takes replies apart and runs one helper process from start to exit. A
 * session starts its process on construction; initialize() comes first and consumes its own reply,
 * so that the next line read belongs to the test's first request. Replies are taken from the
 * output in arrival order and are not matched to ids, so a test that has several calls open
 * compares the ids itself. The destructor closes the input and judges how the run ended.
 */
#include "mcp_session.h"

#include <gtest/gtest.h>

namespace kst::e2e {

const char applyPatchArguments[] =
    R"({"projectId":"prj-1","planId":"plan-1","expectedRevision":3,"requestId":"req-1"})";
const char setControlArguments[] =
    R"({"projectId":"prj-1","node":"monitor","parameter":"level","value":-12,"requestId":"req-2"})";

// Built through Json, unlike the builders below, which paste their text together.
std::string initializeRequest(int id, const std::string& clientName, const std::string& clientVersion) {
    Json clientInfo;
    clientInfo.set("name", Json(clientName));
    clientInfo.set("version", Json(clientVersion));
    Json params;
    params.set("protocolVersion", Json("2025-11-25"));
    params.set("capabilities", Json(Json::Object));
    params.set("clientInfo", std::move(clientInfo));
    Json request;
    request.set("jsonrpc", Json("2.0"));
    request.set("id", Json(static_cast<double>(id)));
    request.set("method", Json("initialize"));
    request.set("params", std::move(params));
    return request.dump();
}

std::string pingRequest(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}

// Neither tool nor argumentsJson is escaped, so the name must need no escaping and the arguments
// must be valid JSON on one line. Id 2 with get_status gives
// {"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_status","arguments":{}}}.
std::string toolCallRequest(int id, const std::string& tool, const std::string& argumentsJson) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           tool + R"(","arguments":)" + argumentsJson + "}}";
}

// A notification has no id of its own and gets no reply; requestId names the call to give up.
std::string cancelNotification(int requestId) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
           std::to_string(requestId) + "}}";
}

ToolReply readToolReply(const std::string& line) {
    ToolReply reply;
    reply.line = line;
    bool ok = false;
    const Json value = Json::parse(line.data(), line.size(), &ok);
    const Json& result = value.get("result");
    // A line that is not JSON, or a JSON-RPC error without a result, comes back with parsed false
    // and just the raw line filled in.
    if (!ok || result.kind() != Json::Object) return reply;
    reply.parsed = true;
    reply.id = value.get("id");
    // Only a real JSON true counts; a missing isError or one of another kind reads as false.
    reply.isError = result.get("isError").kind() == Json::Boolean && result.get("isError").number() != 0;
    const std::span<const Json> content = result.get("content").itemsOrEmpty();
    if (!content.empty()) reply.text = content[0].get("text").textOrEmpty();
    reply.structured = result.get("structuredContent");
    return reply;
}

HelperSession::HelperSession(const PeerBundle& bundle) : process_(bundle.helperPath()) {}

HelperSession::HelperSession(const std::string& program) : process_(program) {}

HelperSession::~HelperSession() {
    // A process that never started has no exit to judge.
    if (!process_.started()) return;
    process_.closeStdin();
    int status = -1;
    if (!process_.waitForExit(status, 5)) {
        ADD_FAILURE() << "kestrum-mcp did not end at the end of its input";
        return;
    }
    const std::string errors = process_.errorsSoFar();
    // A program that closed its own output ended at its next reply, also 0.
    EXPECT_EQ(status, 0) << errors;
    // Checked apart from the status, since the undefined-behaviour sanitizer can print a finding
    // and let the program go on to end with 0.
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error:"), std::string::npos) << errors;
}

// Id 0 stays clear of the tests' own ids, which start at 1. An error reply has no protocolVersion
// and so gives false.
bool HelperSession::initialize(const std::string& clientName) {
    if (!send(initializeRequest(0, clientName))) return false;
    std::string line;
    return process_.readLine(line, 5) && line.find("\"protocolVersion\"") != std::string::npos;
}

std::string HelperSession::nextLine(double timeoutSeconds) {
    std::string line;
    if (!process_.readLine(line, timeoutSeconds)) {
        ADD_FAILURE() << "no reply within " << timeoutSeconds << " s";
        return "";
    }
    return line;
}

}  // namespace kst::e2e
