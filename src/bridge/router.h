// Router: what becomes of each tool call the protocol hands on. It forwards
// a call over the connection to the application and keeps it in flight
// until its answer line comes; without a connection it answers locally
// (get_capabilities), refuses it as the preferences say, or queues it and
// starts the application, forwarding the queue once the application answers
// or failing it at the launch deadline. It handles cancellation and fails
// every call in flight when the connection is lost. It owns the connection,
// and sees lines through it, never a socket or a byte; the loop reaches the
// connection (connection()) for its readiness. Every call it takes ends in
// the call sink, once, unless cancelled. Single-threaded; nothing here
// throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_connection.h"
#include "bridge/bridge_system.h"
#include "wire/answer_text.h"
#include "wire/tool_call.h"

namespace kst {

class Router {
public:
    // Where every call ends that the router takes: the call number, the
    // answer (which may view the line it came in, many megabytes, lasting
    // until the sink returns) and a summary text put before it.
    using CallSink = std::function<void(std::int64_t callId, wire::AnswerText&& answer, const std::string& text)>;

    Router(App app, BridgeSystem system, CallSink completeCall);
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Forwards the call when connected; otherwise answers it locally,
    // refuses it, or queues it and starts the application. Its arguments
    // go into the call line as they are, never copied.
    void handleToolCall(wire::ToolCall call);
    // Forgets the call, in flight or waiting for a launch, and tells the
    // application of one in flight. A cancelled call is never forwarded.
    void cancelCall(std::int64_t callId);
    // The passing of time: the connection's (stall rule, beat) and, while a
    // launch is under way, the launch check.
    void tick();

    // The connection, for the loop to poll and to hand its readiness.
    AppConnection& connection() { return connection_; }

private:
    // A tool call held while the application is being started, as its
    // call line: the form in which it is bounded, and sent, and the most
    // compact one.
    struct PendingCall {
        std::int64_t callId = 0;
        std::string tool;
        bool outcomeUnknownWhenLost = false;
        std::string line;  // with its line feed
    };

    // Forwards a queued call when connected; otherwise answers it locally,
    // refuses it, or queues it again (callUnreachable).
    void routeCall(PendingCall&& call);
    void callUnreachable(PendingCall&& call);
    // One line from the application: completes the call in flight it names,
    // and is ignored otherwise.
    void handleAppLine(std::string_view line);
    // The connection ended: every call in flight fails.
    void connectionLost();
    // While launching: forwards the queue once connected, or fails it when
    // the clock is past the deadline.
    void checkLaunch(double now);
    // Ends the launch under way and hands over its whole queue.
    std::vector<PendingCall> endLaunch();
    bool readPreference(const char* key);
    // Makes the spare answers of an undeliverable answer that are missing.
    void makeSpareAnswers();

    App app_;
    BridgeSystem system_;
    CallSink completeCall_;
    AppConnection connection_;
    // Whether the outcome of each call sent and not yet answered is unknown
    // when it is lost, by call number.
    std::map<std::int64_t, bool> inFlight_;
    std::vector<PendingCall> pending_;
    std::size_t pendingBytes_ = 0;
    // 0 unless a launch is under way.
    double launchDeadline_ = 0;
    // The answers of a call whose own answer cannot be delivered, made
    // while the call is still in flight: they are needed just when the
    // memory has run out, after the call has left the map.
    std::optional<wire::AnswerText> spareUndeliverable_;
    std::optional<wire::AnswerText> spareUndeliverableUnknown_;
};

}  // namespace kst
