// Drives the protocol object the way the main loop and the bridge do, with
// the input cut into lines, and checks what an MCP client relies on:
//   - every reply is one line of valid, canonical JSON-RPC 2.0;
//   - one line causes at most one reply while it is handled;
//   - a request with a usable id is answered at once, or its tool call runs;
//   - a running call is answered at most once, and never after its
//     cancellation; its reply carries the id of the request that started it;
//   - every reply's id is null or the id of the request it answers;
//   - no two running calls hold the same id: a request that reuses a
//     running call's id is refused, one that reuses an ended call's is not.
//
// The harness keeps its own account of which calls run, from what the
// protocol hands on and writes, and checks the protocol against it.
//
// Lines that start with "!" are harness commands, not input:
//   "!a" + JSON   completes the oldest kept call with that answer (any text;
//                 one that does not read gives the Null answer)
//   "!z"          completes the newest kept call twice
//   "!n"          completes call ids that are not running
//   "!o"          an over-long line (rejectOversizedLine)
// onToolCall completes a call at once, completes it twice at once, or keeps
// it running, as the last byte of the line decides.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "mcp/protocol.h"
#include "mcp/utf8.h"
#include "reply_shape.h"

namespace {

using kst::Json;
using kst::mcp::Protocol;

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "protocol_fuzzer: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

// What the harness itself knows of one request line.
struct Request {
    std::string idText;  // dump of the id
    bool answered = false;
    bool cancelled = false;
};

class Harness {
public:
    // A fresh protocol object per input: the catalogue it serves is read once
    // per process and shared.
    Harness()
        : protocol(
              "9.9", [this](const char* bytes, std::size_t size) { onPiece(bytes, size); },
              [this](kst::wire::ToolCall&& call) { onToolCall(call.callId); },
              [this](std::int64_t callId) { onCancel(callId); }) {}

    void handle(const char* text, std::size_t length) {
        if (length > 0 && text[0] == '!') {
            command(text, length);
        } else {
            feed(text, length);
        }
        if (!open.empty()) fault("a reply was left without its line feed", open);
    }

private:
    // What the intake must make of a line, worked out here on its own.
    struct LineShape {
        std::string requestId;  // dump of a usable id of a request; else empty
        std::string echoableId = "null";  // the only id besides null a reply may carry
        bool silent = false;    // a notification or a response: never answered
    };

    static LineShape shapeOf(const char* text, std::size_t length) {
        LineShape shape;
        while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\r')) --length;
        if (length == 0) {
            shape.silent = true;
            return shape;
        }
        if (length > kst::limits::maxLineBytes || !kst::mcp::isValidUtf8(text, length)) return shape;
        bool ok = false;
        const Json message = Json::parse(text, length, &ok);
        if (!ok || message.kind() != Json::Object) return shape;
        const Json& version = message.get("jsonrpc");
        if (version.kind() != Json::String || version.textOrEmpty() != "2.0") return shape;
        const Json& id = message.get("id");
        if (kst::mcp::isValidId(id)) shape.echoableId = id.dump();
        bool hasId = false;
        for (const std::string_view key : message.keysOrEmpty()) hasId = hasId || key == "id";
        if (message.get("method").kind() == Json::String) {
            if (!hasId) shape.silent = true;
            else if (kst::mcp::isValidId(id)) shape.requestId = id.dump();
        } else if (message.get("result").kind() != Json::Null || message.get("error").kind() != Json::Null) {
            shape.silent = true;
        }
        return shape;
    }

    void feed(const char* text, std::size_t length) {
        const LineShape shape = shapeOf(text, length);
        lineIdText = shape.requestId;
        lastByte = length > 0 ? static_cast<unsigned char>(text[length - 1]) : 0;
        syncReplies.clear();
        errorsBefore = errorCount;
        const std::size_t callsBefore = calls.size();
        const bool idRuns = !shape.requestId.empty() && runsWithId(shape.requestId);

        protocol.handleLine(text, length);

        const std::string line(text, length);
        const bool started = calls.size() == callsBefore + 1;
        if (syncReplies.size() > 1) fault("one line gave more than one reply", line);
        if (shape.silent && !syncReplies.empty()) fault("a notification or response was answered", line);
        for (const std::string& idText : syncReplies) {
            if (idText != "null" && idText != shape.echoableId) fault("a reply carries an id not sent", line);
        }
        if (!shape.requestId.empty()) {
            // Answered now, or a tool call that runs on, or one that was
            // answered from inside onToolCall.
            const bool runsOn = started && !calls.rbegin()->second.answered;
            if (syncReplies.size() + (runsOn ? 1 : 0) != 1) fault("a request was neither answered nor started", line);
            if (!syncReplies.empty() && syncReplies[0] != shape.requestId) fault("a request's reply carries another id", line);
            // A running call's id is refused, with an error and no call.
            if (idRuns && (started || errorCount == errorsBefore)) {
                fault("a request reused a running call's id", line);
            }
        } else if (started) {
            fault("a call runs without a request", line);
        }
        if (calls.size() > callsBefore + 1) fault("one line started more than one call", line);
    }

    // Whether a running call holds `idText`.
    bool runsWithId(const std::string& idText) const {
        for (const auto& [callId, request] : calls) {
            if (!request.answered && !request.cancelled && request.idText == idText) return true;
        }
        return false;
    }

    void command(const char* text, std::size_t length) {
        const char op = length > 1 ? text[1] : '\0';
        if (op == 'a' && !kept.empty()) {
            const std::int64_t callId = kept.front();
            kept.pop_front();
            const Json answer = Json::parse(text + 2, length - 2);
            complete(callId, answer, "t");
        } else if (op == 'z' && !kept.empty()) {
            const std::int64_t callId = kept.back();
            kept.pop_back();
            const Json answer(Json::Object);
            complete(callId, answer, "");
            complete(callId, answer, "");
        } else if (op == 'n') {
            complete(calls.empty() ? 3 : calls.rbegin()->first + 3, Json(), "");
            complete(0, Json(), "");
            complete(-1, Json(), "");
        } else if (op == 'o') {
            const std::size_t before = replyCount;
            protocol.rejectOversizedLine();
            if (replyCount != before + 1 || lastReplyId != "null") fault("over-long line not refused once", "");
        }
    }

    // A call that runs is answered once, by one reply; any other call
    // writes nothing.
    void complete(std::int64_t callId, const Json& answer, const std::string& text) {
        const auto call = calls.find(callId);
        const bool runs = call != calls.end() && !call->second.answered && !call->second.cancelled;
        const std::size_t before = replyCount;
        completing = callId;
        protocol.completeCall(callId, answer, text);
        completing = 0;
        if (replyCount != before + (runs ? 1 : 0)) {
            fault(runs ? "a running call was not answered" : "a call that does not run was answered",
                  std::to_string(callId));
        }
    }

    void onToolCall(std::int64_t callId) {
        // Numbers are handed out in order, one a call, whatever was refused
        // before it.
        if (!calls.empty() && callId <= calls.rbegin()->first) fault("a call id handed out out of order", std::to_string(callId));
        if (lineIdText.empty()) fault("a tool call without a usable request id", "");
        calls[callId] = Request{lineIdText};
        switch (lastByte % 3) {
            case 0:
                complete(callId, Json(Json::Object), "at once");
                break;
            case 1:
                complete(callId, Json(Json::Object), "");
                complete(callId, Json(Json::Object), "");
                break;
            default:
                kept.push_back(callId);
                break;
        }
    }

    void onCancel(std::int64_t callId) {
        const auto call = calls.find(callId);
        if (call == calls.end()) fault("a call never handed out was cancelled", std::to_string(callId));
        if (call->second.answered || call->second.cancelled) fault("an ended call was cancelled", "");
        call->second.cancelled = true;
    }

    // The reply stream in pieces: a reply is whole at its line feed.
    void onPiece(const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] != '\n') continue;
            open.append(bytes, i);
            onOutput(open);
            open.clear();
            bytes += i + 1;
            size -= i + 1;
            i = static_cast<std::size_t>(-1);
        }
        open.append(bytes, size);
    }

    void onOutput(const std::string& line) {
        Json reply;
        if (const char* why = kst::fuzz::replyShapeFault(line, true, reply)) fault(why, line);
        const std::string idText = reply.get("id").dump();
        ++replyCount;
        lastReplyId = idText;

        if (completing != 0) {
            // A tool result: it belongs to the call being completed.
            const auto call = calls.find(completing);
            if (call == calls.end()) fault("a reply for a call that never ran", line);
            if (call->second.answered) fault("a call was answered twice", line);
            if (call->second.cancelled) fault("a cancelled call was answered", line);
            if (call->second.idText != idText) fault("a tool result carries another id", line);
            if (reply.keysOrEmpty()[2] != "result") fault("a tool call ended in an error reply", line);
            call->second.answered = true;
        } else if (reply.keysOrEmpty()[2] == "error") {
            ++errorCount;
        }
        syncReplies.push_back(idText);
    }

    std::map<std::int64_t, Request> calls;  // every call handed to onToolCall
    std::deque<std::int64_t> kept;          // calls left running by onToolCall
    std::vector<std::string> syncReplies;   // ids of replies while a line is handled
    std::string lineIdText;
    std::string lastReplyId;
    std::size_t replyCount = 0;
    std::int64_t completing = 0;
    unsigned char lastByte = 0;
    std::size_t errorCount = 0;  // error replies written outside completions
    std::size_t errorsBefore = 0;
    std::string open;  // the reply under way, up to its line feed
    Protocol protocol;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness harness;
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\n') {
            harness.handle(text + start, i - start);
            start = i + 1;
        }
    }
    return 0;
}
