#include "bridge/router.h"

#include <new>
#include <utility>

#include "bridge/capabilities.h"
#include "json/json.h"
#include "wire/app_lines.h"
#include "wire/failure_answer.h"
#include "wire/limits.h"

namespace kst {

using wire::AnswerText;
using wire::errorAnswer;

namespace {

constexpr char disabledMessage[] =
    "Assistant access is off. The user switches it on in Kestrum: Assistant > Allow Assistants.";
constexpr char notRunningMessage[] = "Kestrum is not running. Ask the user to open it.";
constexpr char launchTimedOutMessage[] = "Kestrum did not open in time.";
constexpr char closedMessage[] = "Kestrum was closed.";
constexpr char outcomeUnknownMessage[] =
    "Kestrum was closed before it answered. Read the project again before you repeat this.";
constexpr char undeliverableMessage[] = "Kestrum's answer was too large to deliver.";
constexpr char undeliverableUnknownMessage[] =
    "Kestrum's answer was too large to deliver. Read the project again before you repeat this.";

// get_capabilities while the application cannot be reached: what the program
// itself can say, and why the application is not available.
Json localCapabilities(const App& app, bool enabled) {
    Json value = Json::parse(capabilitiesText, sizeof capabilitiesText - 1);
    value.set("app", Json(enabled ? "not_running" : "disabled"));
    value.set("appVersion", Json(app.version));
    value.set("endpointRevision", Json());
    return value;
}

AnswerText failure(const char* code, const char* message) {
    return AnswerText::made(errorAnswer(code, message));
}

}  // namespace

Router::Router(App app, BridgeSystem system, CallSink completeCall)
    : app_(std::move(app)),
      system_(std::move(system)),
      completeCall_(std::move(completeCall)),
      connection_(
          app_.identifier, system_, [this](std::string_view line) { handleAppLine(line); },
          [this] { connectionLost(); }) {
    makeSpareAnswers();
}

// ---- The routing of tool calls ----

void Router::handleToolCall(wire::ToolCall call) {
    if (connection_.connect()) {
        // Recorded before it is sent, so that its answer always finds it,
        // and a connection that ends as it goes fails it with the rest.
        inFlight_[call.callId] = call.outcomeUnknownWhenLost;
        connection_.sendWritten([&call](std::string& out) { wire::appendCallLine(call, out); });
        return;
    }
    std::string line;
    wire::appendCallLine(call, line);
    callUnreachable(PendingCall{call.callId, std::move(call.tool), call.outcomeUnknownWhenLost, std::move(line)});
}

void Router::routeCall(PendingCall&& call) {
    if (connection_.connect()) {
        inFlight_[call.callId] = call.outcomeUnknownWhenLost;
        connection_.send(call.line);
        return;
    }
    callUnreachable(std::move(call));
}

void Router::callUnreachable(PendingCall&& call) {
    const bool enabled = readPreference(enabledPreference);
    if (call.tool == "get_capabilities") {
        completeCall_(call.callId, AnswerText::made(localCapabilities(app_, enabled)),
                      enabled ? "Kestrum is not running." : "Assistant access is switched off in Kestrum.");
        return;
    }
    if (!enabled) {
        completeCall_(call.callId, failure(wire::accessDisabledCode, disabledMessage), "");
        return;
    }
    // Past either bound of the launch queue a call is answered as when no
    // launch is allowed.
    if (readPreference(launchPreference) && pending_.size() < limits::launchQueueMaxCalls &&
        pendingBytes_ + call.line.size() <= limits::launchQueueMaxBytes) {
        if (launchDeadline_ <= 0) {
            system_.launch(app_.bundlePath);
            launchDeadline_ = system_.clock() + limits::launchSeconds;
        }
        pendingBytes_ += call.line.size();
        pending_.push_back(std::move(call));
        return;
    }
    completeCall_(call.callId, failure(wire::appNotRunningCode, notRunningMessage), "");
}

void Router::cancelCall(std::int64_t callId) {
    inFlight_.erase(callId);
    // A queued call that was cancelled must never reach the application: it
    // could still act (an approval on screen for a patch) with nobody left
    // to hear its outcome.
    for (auto call = pending_.begin(); call != pending_.end();) {
        if (call->callId == callId) {
            pendingBytes_ -= call->line.size();
            call = pending_.erase(call);
        } else {
            ++call;
        }
    }
    connection_.sendWritten([callId](std::string& out) { wire::appendCancelLine(callId, out); });
}

void Router::tick() {
    connection_.tick();
    if (launchDeadline_ > 0) checkLaunch(system_.clock());
}

void Router::checkLaunch(double now) {
    if (connection_.connect()) {
        // Taken out whole first: forwarding a call may queue nothing new now
        // that we are connected, but it must not walk a vector it changes.
        for (PendingCall& call : endLaunch()) routeCall(std::move(call));
        return;
    }
    if (now > launchDeadline_) {
        for (const PendingCall& call : endLaunch()) {
            completeCall_(call.callId, failure(wire::appNotRunningCode, launchTimedOutMessage), "");
        }
    }
}

std::vector<Router::PendingCall> Router::endLaunch() {
    launchDeadline_ = 0;
    std::vector<PendingCall> queued;
    queued.swap(pending_);
    pendingBytes_ = 0;
    return queued;
}

bool Router::readPreference(const char* key) {
    return system_.readPreference(app_.identifier, key);
}

// ---- The application's answers and the loss of the connection ----

void Router::handleAppLine(std::string_view line) {
    const wire::AnswerLine read(line);
    const std::int64_t callId = read.callId();
    if (callId < 0) return;
    const auto entry = inFlight_.find(callId);
    if (entry == inFlight_.end()) return;
    // Made while the call is still in flight: should memory run out here,
    // the call fails with the connection instead of being forgotten.
    makeSpareAnswers();
    const std::string text = read.summary();
    const bool outcomeUnknown = entry->second;
    inFlight_.erase(entry);
    // The reply to a large answer needs room beside the line; where the
    // memory left cannot give it, that call alone fails (before any byte of
    // its reply is written) with the answer made for it beforehand, and the
    // helper goes on with the others.
    try {
        completeCall_(callId, read.answer(), text);
    } catch (const std::bad_alloc&) {
        std::optional<AnswerText>& spare = outcomeUnknown ? spareUndeliverableUnknown_ : spareUndeliverable_;
        AnswerText answer = std::move(*spare);
        spare.reset();
        completeCall_(callId, std::move(answer), "");
    }
}

void Router::makeSpareAnswers() {
    if (!spareUndeliverable_) spareUndeliverable_.emplace(failure(wire::appNotRunningCode, undeliverableMessage));
    if (!spareUndeliverableUnknown_) {
        spareUndeliverableUnknown_.emplace(failure(wire::outcomeUnknownCode, undeliverableUnknownMessage));
    }
}

void Router::connectionLost() {
    // One call at a time, its answer made before it leaves the map: should
    // memory run out as it is made, the call is still there, and so are the
    // ones after it. Completing a call writes a reply and nothing else, so
    // nothing runs meanwhile that could change the map.
    while (!inFlight_.empty()) {
        const auto first = inFlight_.begin();
        const std::int64_t callId = first->first;
        AnswerText answer = first->second ? failure(wire::outcomeUnknownCode, outcomeUnknownMessage)
                                          : failure(wire::appNotRunningCode, closedMessage);
        inFlight_.erase(first);
        completeCall_(callId, std::move(answer), "");
    }
}

}  // namespace kst
