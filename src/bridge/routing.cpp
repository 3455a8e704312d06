// The bridge's call routing: what becomes of each tool call, the launch of
// the application and its deadline, cancellation, and the loss of the
// connection.
#include <unistd.h>

#include <utility>

#include "bridge/bridge.h"
#include "bridge/capabilities.h"
#include "bridge/preference_keys.h"
#include "mcp/failure_answer.h"

namespace kst {

using mcp::errorAnswer;

namespace {

constexpr double launchSeconds = 20;

constexpr char disabledMessage[] =
    "Assistant access is off. The user switches it on in Kestrum: Assistant > Allow Assistants.";
constexpr char notRunningMessage[] = "Kestrum is not running. Ask the user to open it.";
constexpr char launchTimedOutMessage[] = "Kestrum did not open in time.";
constexpr char closedMessage[] = "Kestrum was closed.";
constexpr char outcomeUnknownMessage[] =
    "Kestrum was closed before it answered. Read the project again before you repeat this.";

// Tools whose effect may or may not have happened when the application went
// away before answering: the assistant must look before it repeats them.
bool outcomeMayBeUnknown(const std::string& tool) {
    return tool == "apply_patch" || tool == "set_control";
}

Json callMessage(std::int64_t callId, const std::string& tool, const Json& arguments,
                 const mcp::Protocol::Client& client) {
    Json clientValue;
    clientValue.set("name", Json(client.name));
    clientValue.set("version", Json(client.version));

    Json message;
    message.set("call", Json(static_cast<double>(callId)));
    message.set("tool", Json(tool));
    message.set("arguments", arguments);
    message.set("client", std::move(clientValue));
    return message;
}

// get_capabilities while the application cannot be reached: what the program
// itself can say, and why the application is not available.
Json localCapabilities(const App& app, bool enabled) {
    Json value = Json::parse(capabilitiesText, sizeof capabilitiesText - 1);
    value.set("app", Json(enabled ? "not_running" : "disabled"));
    value.set("appVersion", Json(app.version));
    value.set("endpointRevision", Json());
    return value;
}

}  // namespace

void Bridge::handleToolCall(std::int64_t callId, const std::string& tool, const Json& arguments,
                            const mcp::Protocol::Client& client) {
    if (connectToApp()) {
        // Recorded before it is sent, so its answer always finds it.
        inFlight[callId] = tool;
        sendToApp(callMessage(callId, tool, arguments, client));
        return;
    }

    const bool enabled = readPreference(enabledPreference);
    if (tool == "get_capabilities") {
        completeCall(callId, localCapabilities(app, enabled),
                     enabled ? "Kestrum is not running." : "Assistant access is switched off in Kestrum.");
        return;
    }
    if (!enabled) {
        completeCall(callId, errorAnswer("MCP_DISABLED", disabledMessage), "");
        return;
    }
    if (readPreference(launchPreference)) {
        if (launchDeadline <= 0) {
            launchApp();
            launchDeadline = system.clock() + launchSeconds;
        }
        pending.push_back(PendingCall{callId, tool, arguments, client});
        return;
    }
    completeCall(callId, errorAnswer("APP_NOT_RUNNING", notRunningMessage), "");
}

void Bridge::cancelCall(std::int64_t callId) {
    inFlight.erase(callId);
    Json cancel;
    cancel.set("cancel", Json(static_cast<double>(callId)));
    sendToApp(cancel);
}

void Bridge::dropConnection() {
    if (socketFd >= 0) {
        ::close(socketFd);
        ++connectionChangeCount;
    }
    socketFd = -1;
    socketBuffer.clear();

    // Taken out whole first: completing a call writes a reply, and nothing
    // that runs meanwhile may see a half-emptied map.
    std::map<std::int64_t, std::string> lost;
    lost.swap(inFlight);
    for (const auto& [callId, tool] : lost) {
        if (outcomeMayBeUnknown(tool)) {
            completeCall(callId, errorAnswer("OUTCOME_UNKNOWN", outcomeUnknownMessage), "");
        } else {
            completeCall(callId, errorAnswer("APP_NOT_RUNNING", closedMessage), "");
        }
    }
}

void Bridge::checkLaunch(double now) {
    if (connectToApp()) {
        launchDeadline = 0;
        // Taken out whole first: forwarding a call may queue nothing new now
        // that we are connected, but it must not walk a vector it changes.
        std::vector<PendingCall> queued;
        queued.swap(pending);
        for (const PendingCall& call : queued) {
            handleToolCall(call.callId, call.tool, call.arguments, call.client);
        }
        return;
    }
    if (now > launchDeadline) {
        launchDeadline = 0;
        std::vector<PendingCall> queued;
        queued.swap(pending);
        for (const PendingCall& call : queued) {
            completeCall(call.callId, errorAnswer("APP_NOT_RUNNING", launchTimedOutMessage),
                                  "");
        }
    }
}

bool Bridge::readPreference(const char* key) {
    return system.readPreference(app.identifier, key);
}

void Bridge::launchApp() {
    system.launch(app.bundlePath);
}

}  // namespace kst
