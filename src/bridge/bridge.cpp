// The bridge: the connection (connecting, the greeting, the outgoing buffer
// and its stall rule, the beat, the application's bytes cut into lines, the
// peer's second look), the routing of tool calls, the launch and its
// deadline, cancellation and the loss of the connection.
#include "bridge/bridge.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>
#include <utility>

#include "bridge/capabilities.h"
#include "bridge/preference_keys.h"
#include "bridge/socket_path.h"
#include "bridge/verify_peer.h"
#include "json/json_canonical.h"
#include "wire/failure_answer.h"
#include "platform/platform.h"

namespace kst {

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
// The reason given when the process behind the socket is not the one that
// passed the check.
constexpr char unknownProcessReason[] = "the process is not known";

// Tools whose effect may or may not have happened when the application went
// away before answering: the assistant must look before it repeats them.
bool outcomeMayBeUnknown(const std::string& tool) {
    return tool == "apply_patch" || tool == "set_control";
}

// The messages to the application are written as text straight into the
// string they go out from, in the form their values would dump to, so that
// sending one builds no value and allocates nothing of its own.
constexpr std::string_view helloLine = "{\"hello\":1}\n";
constexpr std::string_view beatLine = "{\"beat\":true}\n";

// {"call":N,"tool":T,"arguments":A,"client":{"name":C,"version":V}} and its
// line feed, appended to `out`. The arguments are written from where they
// lie, never copied.
void appendCallLine(const wire::ToolCall& call, std::string& out) {
    out.append(R"({"call":)");
    appendNumberText(static_cast<double>(call.callId), out);
    out.append(R"(,"tool":)");
    appendStringText(call.tool, out);
    out.append(R"(,"arguments":)");
    call.arguments.dumpTo(out);
    out.append(R"(,"client":{"name":)");
    appendStringText(call.client.name, out);
    out.append(R"(,"version":)");
    appendStringText(call.client.version, out);
    out.append("}}\n");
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

// The call number of an answer whose "call" member is `callText`, as the
// value's numberOr(-1) gives it, cut toward zero; -1 when it names no call a
// signed 64-bit number can hold. An array or object is no number and is not
// parsed. The range test comes before the conversion, which would be
// undefined outside it.
std::int64_t answeredCallId(std::string_view callText) {
    if (callText.front() == '[' || callText.front() == '{') return -1;
    const double number = Json::parse(callText.data(), callText.size()).numberOr(-1);
    constexpr double beyondInt64 = 9223372036854775808.0;  // 2^63
    if (!(number > -1.0) || number >= beyondInt64) return -1;
    return static_cast<std::int64_t>(number);
}

}  // namespace

BridgeSystem systemBridge(const App& app) {
    BridgeSystem system;
    system.socketPath = [](const std::string& name) { return socketPath(name); };
    system.connect = connectUnixSocket;
    system.checkPeer = [app](int socketFd, std::string& reason, std::string& token) {
        return verifyPeer(socketFd, app, reason, &token);
    };
    system.peerToken = platform::peerProcessToken;
    system.readPreference = platform::readBooleanPreference;
    system.launch = platform::launchApplication;
    system.clock = platform::monotonicSeconds;
    return system;
}

Bridge::Bridge(App app, BridgeSystem system, CallSink completeCall)
    : app_(std::move(app)),
      system_(std::move(system)),
      completeCall_(std::move(completeCall)),
      closedAnswer_(errorAnswer(wire::appNotRunningCode, closedMessage)),
      outcomeUnknownAnswer_(errorAnswer(wire::outcomeUnknownCode, outcomeUnknownMessage)) {}

// ---- The connection ----

bool Bridge::connectToApp() {
    if (socket_.valid()) return true;

    const std::string path = system_.socketPath(app_.identifier);
    if (path.empty()) return false;
    platform::UniqueFd fd = system_.connect(path);
    if (!fd.valid()) return false;

    std::string reason;
    std::string token;
    if (!system_.checkPeer(fd.get(), reason, token)) {
        reportRefusedPeer(reason);
        return false;
    }
    socket_ = std::move(fd);
    ++connectionChanges_;
    peerToken_ = std::move(token);
    peerHeard_ = false;

    sendToApp(helloLine);
    return socket_.valid();
}

void Bridge::reportRefusedPeer(const std::string& reason) {
    std::fprintf(stderr, "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (%s)\n", reason.c_str());
}

short Bridge::pollEvents() const {
    return outgoingBytes() > 0 ? static_cast<short>(POLLIN | POLLOUT) : static_cast<short>(POLLIN);
}

void Bridge::receive() {
    if (!socket_.valid()) return;
    try {
        receiveLines();
    } catch (const std::bad_alloc&) {
        // An answer line longer than the memory left can hold: it is held
        // whole until its line feed, and the call it answers is not known
        // before. Its bytes are let go and the connection ends as if it had
        // been closed, so that every call in flight fails as such and the
        // helper goes on.
        received_.release();
        dropConnection();
    }
}

void Bridge::receiveLines() {
    // Received straight after the bytes held, in the room of the block
    // the line is gathered in.
    char* const room = received_.room(limits::readBytes);
    const ssize_t got = system_.receive(socket_.get(), room, limits::readBytes);
    if (got < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) dropConnection();
        return;
    }
    if (got == 0) {
        dropConnection();
        return;
    }
    if (!peerHeard_) {
        // Where the kernel names the process that last used the other end,
        // the check at connect may have seen a listener that handed the
        // connection to another process and then became the genuine
        // program. The process that answers is the one named now, before a
        // line of it is taken.
        peerHeard_ = true;
        std::string token;
        if (!system_.peerToken(socket_.get(), token) || token != peerToken_) {
            reportRefusedPeer(unknownProcessReason);
            dropConnection();
            return;
        }
    }
    received_.commit(static_cast<std::size_t>(got));
    takeLines(static_cast<std::size_t>(got));
}

void Bridge::sendToApp(std::string_view line) {
    if (!socket_.valid()) return;
    const bool wasEmpty = outgoingBytes() == 0;
    outgoing_ += line;
    sendAppended(wasEmpty);
}

void Bridge::sendAppended(bool wasEmpty) {
    if (outgoingBytes() > limits::outgoingBufferMaxBytes) {
        dropConnection();
        return;
    }
    if (outgoing_.size() > limits::outgoingIdleRoomBytes) lastLargeLine_ = system_.clock();
    if (!wasEmpty) return;  // the socket was full a moment ago: the loop waits for it
    lastProgress_ = system_.clock();
    flush();
}

void Bridge::flush() {
    while (socket_.valid() && outgoingSent_ < outgoing_.size()) {
        const ssize_t sent =
            system_.send(socket_.get(), outgoing_.data() + outgoingSent_, outgoing_.size() - outgoingSent_);
        if (sent > 0) {
            outgoingSent_ += static_cast<std::size_t>(sent);
            lastProgress_ = system_.clock();
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The connection broke. What waits is given up; the receive that
        // follows sees the end (after any answers still on their way) and
        // fails the calls in flight.
        outgoingSent_ = outgoing_.size();
    }
    if (outgoingSent_ == outgoing_.size()) {
        // Emptied. The room of a large call line stays for the next one
        // (tick gives it back once large lines stop); that of a burst of
        // them goes back at once.
        if (outgoing_.capacity() > limits::outgoingKeptRoomBytes) {
            std::string().swap(outgoing_);
        } else {
            outgoing_.clear();
        }
        outgoingSent_ = 0;
    } else if (outgoingSent_ > outgoing_.size() / 2) {
        outgoing_.erase(0, outgoingSent_);
        outgoingSent_ = 0;
    }
}

void Bridge::tick() {
    const double now = system_.clock();
    const auto stalled = [&] {
        return socket_.valid() && outgoingBytes() > 0 && now - lastProgress_ >= limits::stalledSendSeconds;
    };
    if (stalled()) {
        // One last try first: the time may have passed while this process
        // itself was stopped, with an application that took everything
        // meanwhile.
        flush();
        if (stalled()) dropConnection();
    }
    if (outgoingBytes() == 0 && outgoing_.capacity() > limits::outgoingIdleRoomBytes &&
        now - lastLargeLine_ >= limits::outgoingRoomKeptSeconds) {
        std::string().swap(outgoing_);
        outgoingSent_ = 0;
    }
    if (socket_.valid() && now - lastBeat_ >= limits::beatIntervalSeconds) {
        sendToApp(beatLine);
        lastBeat_ = now;
    }
    if (launchDeadline_ > 0) checkLaunch(now);
}

void Bridge::takeAppBytes(const char* bytes, std::size_t count) {
    received_.append(bytes, count);
    takeLines(count);
}

// Only the new bytes are searched for line feeds (the bytes held before them
// never hold one), so a long answer that arrives in many pieces costs linear
// time. The complete lines are taken out of the buffer, in the block they
// were received in, before any of them is handled, and are read there:
// none is copied, however large.
void Bridge::takeLines(std::size_t fresh) {
    const std::size_t carried = received_.size() - fresh;
    // Found forwards, a line at a time, by the library's block search: a
    // search from the end goes back a byte at a time over the start of an
    // unfinished line.
    const std::string_view freshBytes(received_.data() + carried, fresh);
    std::size_t lastFeed = freshBytes.find('\n');
    if (lastFeed == std::string_view::npos) return;
    for (std::size_t feed = freshBytes.find('\n', lastFeed + 1); feed != std::string_view::npos;
         feed = freshBytes.find('\n', feed + 1)) {
        lastFeed = feed;
    }

    const std::uint64_t connection = connectionChanges_;
    ReceiveBuffer lines = std::move(received_);
    const std::size_t linesEnd = carried + lastFeed;
    received_.append(lines.data() + linesEnd + 1, lines.size() - linesEnd - 1);

    const std::string_view complete(lines.data(), linesEnd);
    std::size_t lineStart = 0;
    for (std::size_t feed = complete.find('\n', carried); feed != std::string_view::npos;
         feed = complete.find('\n', lineStart)) {
        handleAppLine(complete.substr(lineStart, feed - lineStart));
        lineStart = feed + 1;
    }
    handleAppLine(complete.substr(lineStart));

    // The block serves the next receive, with the start of a line that came
    // after the last line feed moved to its front, unless it held a large
    // answer or the connection it belongs to has ended.
    if (connectionChanges_ == connection && lines.capacity() <= limits::receiveKeptRoomBytes &&
        received_.size() <= lines.capacity()) {
        lines.clear();
        lines.append(received_.data(), received_.size());
        received_ = std::move(lines);
    }
}

void Bridge::handleAppLine(std::string_view line) {
    // The line is read once for the members it has, and the answer on the
    // way for all its reply needs to know of it; only the small members are
    // parsed. The answer may be many megabytes: it goes on as the text it
    // is, in the line that holds it.
    MemberQuery members[] = {{"call"}, {"answer"}, {"text"}};
    ValueReading answerReading = wire::AnswerText::reading();
    if (!findTopLevelMembers(line.data(), line.size(), members, 3, 1, answerReading)) return;
    const auto memberText = [&](const MemberQuery& member) {
        return line.substr(member.span.offset, member.span.length);
    };
    const MemberQuery& call = members[0];
    const MemberQuery& answer = members[1];
    const MemberQuery& summary = members[2];
    const std::int64_t callId = call.found ? answeredCallId(memberText(call)) : -1;
    if (callId < 0) return;

    const auto entry = inFlight_.find(callId);
    if (entry == inFlight_.end()) return;
    // Read while the call is still in flight: should memory run out here,
    // the call fails with the connection instead of being forgotten.
    std::string text;
    if (summary.found && memberText(summary).front() == '"') {
        text = Json::parse(memberText(summary).data(), summary.span.length).textOrEmpty();
    }
    const std::string tool = std::move(entry->second);
    inFlight_.erase(entry);
    if (!answer.found) {
        completeCall_(callId, Json(), text);
        return;
    }
    // The reply to a large answer needs room beside the line; where the
    // memory left cannot give it, that call alone fails (before any byte of
    // its reply is written) and the helper goes on with the others.
    try {
        completeCall_(callId, wire::AnswerText(memberText(answer), answerReading), text);
    } catch (const std::bad_alloc&) {
        if (outcomeMayBeUnknown(tool)) {
            completeCall_(callId, errorAnswer(wire::outcomeUnknownCode, undeliverableUnknownMessage), "");
        } else {
            completeCall_(callId, errorAnswer(wire::appNotRunningCode, undeliverableMessage), "");
        }
    }
}

void Bridge::dropConnection() {
    if (socket_.valid()) {
        socket_.reset();
        ++connectionChanges_;
    }
    // The next connection receives into the same room, as a connection's
    // next receive does; only a block grown for a large answer goes back.
    if (received_.capacity() <= limits::receiveKeptRoomBytes) {
        received_.clear();
    } else {
        received_.release();
    }
    std::string().swap(outgoing_);
    outgoingSent_ = 0;
    peerToken_.clear();

    // Taken out whole first: completing a call writes a reply, and nothing
    // that runs meanwhile may see a half-emptied map.
    std::map<std::int64_t, std::string> lost;
    lost.swap(inFlight_);
    for (const auto& [callId, tool] : lost) {
        const wire::AnswerText& answer = outcomeMayBeUnknown(tool) ? outcomeUnknownAnswer_ : closedAnswer_;
        completeCall_(callId, answer.view(), "");
    }
}

// ---- The routing of tool calls ----

void Bridge::handleToolCall(wire::ToolCall call) {
    if (connectToApp()) {
        // The line is written straight into the outgoing buffer, whose room
        // is kept from line to line: a large call costs no block of its
        // own, which would be mapped and unmapped again for every call.
        const bool wasEmpty = outgoingBytes() == 0;
        appendCallLine(call, outgoing_);
        // Recorded before it is sent, so its answer always finds it.
        inFlight_[call.callId] = std::move(call.tool);
        sendAppended(wasEmpty);
        return;
    }
    std::string line;
    appendCallLine(call, line);
    callUnreachable(call.callId, call.tool, std::move(line));
}

void Bridge::routeCall(std::int64_t callId, const std::string& tool, std::string&& message) {
    if (connectToApp()) {
        inFlight_[callId] = tool;
        sendToApp(message);
        return;
    }
    callUnreachable(callId, tool, std::move(message));
}

void Bridge::callUnreachable(std::int64_t callId, const std::string& tool, std::string&& message) {
    const bool enabled = readPreference(enabledPreference);
    if (tool == "get_capabilities") {
        completeCall_(callId, localCapabilities(app_, enabled),
                      enabled ? "Kestrum is not running." : "Assistant access is switched off in Kestrum.");
        return;
    }
    if (!enabled) {
        completeCall_(callId, errorAnswer(wire::accessDisabledCode, disabledMessage), "");
        return;
    }
    // Past either bound of the launch queue a call is answered as when no
    // launch is allowed.
    if (readPreference(launchPreference) && pending_.size() < limits::launchQueueMaxCalls &&
        pendingBytes_ + message.size() <= limits::launchQueueMaxBytes) {
        if (launchDeadline_ <= 0) {
            system_.launch(app_.bundlePath);
            launchDeadline_ = system_.clock() + limits::launchSeconds;
        }
        pendingBytes_ += message.size();
        pending_.push_back(PendingCall{callId, tool, std::move(message)});
        return;
    }
    completeCall_(callId, errorAnswer(wire::appNotRunningCode, notRunningMessage), "");
}

void Bridge::cancelCall(std::int64_t callId) {
    inFlight_.erase(callId);
    // A queued call that was cancelled must never reach the application: it
    // could still act (an approval on screen for a patch) with nobody left
    // to hear its outcome.
    for (auto call = pending_.begin(); call != pending_.end();) {
        if (call->callId == callId) {
            pendingBytes_ -= call->message.size();
            call = pending_.erase(call);
        } else {
            ++call;
        }
    }
    if (!socket_.valid()) return;
    const bool wasEmpty = outgoingBytes() == 0;
    outgoing_.append(R"({"cancel":)");
    appendNumberText(static_cast<double>(callId), outgoing_);
    outgoing_.append("}\n");
    sendAppended(wasEmpty);
}

void Bridge::checkLaunch(double now) {
    if (connectToApp()) {
        // Taken out whole first: forwarding a call may queue nothing new now
        // that we are connected, but it must not walk a vector it changes.
        for (PendingCall& call : endLaunch()) routeCall(call.callId, call.tool, std::move(call.message));
        return;
    }
    if (now > launchDeadline_) {
        for (const PendingCall& call : endLaunch()) {
            completeCall_(call.callId, errorAnswer(wire::appNotRunningCode, launchTimedOutMessage), "");
        }
    }
}

std::vector<Bridge::PendingCall> Bridge::endLaunch() {
    launchDeadline_ = 0;
    std::vector<PendingCall> queued;
    queued.swap(pending_);
    pendingBytes_ = 0;
    return queued;
}

bool Bridge::readPreference(const char* key) {
    return system_.readPreference(app_.identifier, key);
}

}  // namespace kst
