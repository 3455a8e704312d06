// HelperSession: a running kestrum-mcp of a PeerBundle, spoken to in MCP
// lines, with the replies parsed. Request builders for the lines the tests
// send.
#pragma once

#include <string>

#include "child_process.h"
#include "json/json.h"
#include "peer_bundle.h"

namespace kst::e2e {

std::string initializeRequest(int id, const std::string& clientName = "e2e-client",
                              const std::string& clientVersion = "1.0");
std::string pingRequest(int id);
// `argumentsJson` is put in as it stands.
std::string toolCallRequest(int id, const std::string& tool, const std::string& argumentsJson = "{}");
std::string cancelNotification(int requestId);

// Valid arguments for the tools the tests call with arguments.
extern const char applyPatchArguments[];
extern const char setControlArguments[];

// What a tools/call reply says.
struct ToolReply {
    bool parsed = false;
    Json id;
    bool isError = false;
    std::string text;  // content[0].text
    Json structured;   // structuredContent
    std::string line;  // the whole reply line
};
ToolReply readToolReply(const std::string& line);

class HelperSession {
public:
    // Starts `program` (by default the bundle's kestrum-mcp) with no argument.
    explicit HelperSession(const PeerBundle& bundle);
    explicit HelperSession(const std::string& program);
    // Ends the run as an assistant's app does, by closing standard input,
    // and records a test failure when the program does not end with status
    // 0 or reports a sanitizer finding.
    ~HelperSession();
    HelperSession(const HelperSession&) = delete;
    HelperSession& operator=(const HelperSession&) = delete;

    kit::ChildProcess& process() { return process_; }

    // Sends initialize and reads its reply; false when none came.
    bool initialize(const std::string& clientName = "e2e-client");
    bool send(const std::string& line) { return process_.writeLine(line); }
    bool call(int id, const std::string& tool, const std::string& argumentsJson = "{}") {
        return send(toolCallRequest(id, tool, argumentsJson));
    }
    // The next reply line; empty (with a test failure recorded) when none
    // arrives within `timeoutSeconds`.
    std::string nextLine(double timeoutSeconds = 5);
    ToolReply nextToolReply(double timeoutSeconds = 5) { return readToolReply(nextLine(timeoutSeconds)); }

private:
    kit::ChildProcess process_;
};

}  // namespace kst::e2e
