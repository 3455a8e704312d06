// The application side of the helper: arbitrary bytes arriving on the socket,
// cut anywhere, through the bridge's receive into its framing,
// handleAppLine and, when the bytes end, the loss of the connection. The
// protocol and the bridge are wired as the program wires them; the bridge's
// system is the kit's socket pair, with no process and no thread. Checks
// what the assistant relies on:
//   - every reply is one line of valid, canonical JSON-RPC 2.0;
//   - every forwarded call is answered exactly once by the time the
//     connection is gone (by the application, or as closed), a cancelled one
//     never, and each reply carries the id of its own request;
//   - a call that ended without the application's answer says why: "Kestrum
//     was closed." or, for apply_patch and set_control, OUTCOME_UNKNOWN;
//   - every message to the application is one compact JSON line;
//   - nothing is left behind once the connection ended.
//
// The input decides every cut: each piece is one receive's bytes.
// Input layout:
//   byte 0            number of calls in flight (mod 17)
//   one byte a call   bits 0-2 the tool, bit 3 cancelled before any answer
//   one byte          how the rest is cut (see pieceLengths)
//   the rest          the bytes the application sends
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "json/json.h"
#include "mcp/protocol.h"
#include "reply_shape.h"
#include "socket_pair_system.h"

namespace {

using kst::Json;

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "app_line_fuzzer: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

struct ToolCase {
    const char* name;
    const char* arguments;
    bool outcomeUnknown;  // its loss is OUTCOME_UNKNOWN rather than "closed"
};

constexpr ToolCase toolCases[8] = {
    {"get_status", "{}", false},
    {"get_graph", "{}", false},
    {"list_devices", R"({"scope":"placed","query":"two\nlines"})", false},
    {"apply_patch", R"({"projectId":"prj-1","planId":"plan-1","expectedRevision":3,"requestId":"req-1"})", true},
    {"set_control", R"({"projectId":"prj-1","node":"monitor","parameter":"level","value":-12,"requestId":"req-2"})",
     true},
    {"get_capabilities", "{}", false},
    {"get_ai_status", "{}", false},
    {"get_presets", "{}", false},
};

constexpr char closedAnswer[] = R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum was closed."}})";
constexpr char unknownAnswer[] =
    R"({"error":{"code":"OUTCOME_UNKNOWN","message":"Kestrum was closed before it answered. )"
    R"(Read the project again before you repeat this."}})";

// A request line whose id is a string, so that call ids and request ids
// cannot be confused when a reply is matched.
std::string toolCallLine(std::size_t index, const ToolCase& tool) {
    return R"({"jsonrpc":"2.0","id":"r)" + std::to_string(index) +
           R"(","method":"tools/call","params":{"name":")" + tool.name + R"(","arguments":)" + tool.arguments + "}}";
}

std::string cancelLine(std::size_t index) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"r)" +
           std::to_string(index) + R"("}})";
}

// Piece lengths for `total` bytes: single bytes, small, medium or large
// pieces, or a mix, as `how` says; at most 200 pieces, none over the 65,536
// bytes of one receive.
std::vector<std::size_t> pieceLengths(std::size_t total, unsigned char how) {
    static constexpr std::size_t scales[4] = {1, 7, 97, 4096};
    std::vector<std::size_t> lengths;
    std::uint32_t state = 0x9E3779B9u ^ how;
    std::size_t left = total;
    while (left > 0) {
        state = state * 1664525u + 1013904223u;
        std::size_t length;
        if (lengths.size() >= 199) {
            length = left;
        } else if ((how & 4) != 0) {
            length = 1 + (state >> 8) % scales[(state >> 4) & 3];
        } else {
            length = scales[how & 3];
        }
        length = std::min({length, left, std::size_t{65536}});
        lengths.push_back(length);
        left -= length;
    }
    return lengths;
}

// Every reply here answers a tool call: a result, never an error.
Json checkedReply(const std::string& line) {
    Json reply;
    if (const char* why = kst::fuzz::replyShapeFault(line, false, reply)) fault(why, line);
    return reply;
}

// Reads what the bridge sent so far, without waiting, through `buffer`.
void takeSent(int appEnd, std::vector<char>& buffer, std::string& received) {
    for (;;) {
        const ssize_t got = ::recv(appEnd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got <= 0) return;
        received.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

class Harness {
public:
    Harness()
        : bridge_(kst::App{"/nonexistent/Kestrum.app", "fuzz/none", "1.0"}, application_.system(),
                  [this](std::int64_t callId, kst::mcp::AnswerText&& answer, const std::string& text) {
                      protocol_.completeCall(callId, std::move(answer), text);
                  }) {
        protocol_.output = [this](const std::string& line) {
            // A reply written while no socket is open comes from the loss
            // of the connection, never from the application.
            replies_.push_back(Reply{line, bridge_.descriptor() < 0});
        };
        protocol_.onToolCall = [this](std::int64_t callId, const std::string& tool, const Json& arguments,
                                      const kst::mcp::Protocol::Client& client) {
            bridge_.handleToolCall(callId, tool, arguments, client);
        };
        protocol_.onCancel = [this](std::int64_t callId) { bridge_.cancelCall(callId); };
        feed(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
             R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})");
        if (replies_.size() != 1) fault("initialize was not answered", "");
        replies_.clear();
    }

    void run(const std::uint8_t* data, std::size_t size) {
        std::size_t at = 0;
        const std::size_t callCount = size > at ? data[at++] % 17 : 0;
        std::vector<unsigned char> callPlans;
        for (std::size_t i = 0; i < callCount; ++i) callPlans.push_back(size > at ? data[at++] : 0);
        const unsigned char how = size > at ? data[at++] : 0;
        const std::string bytes(reinterpret_cast<const char*>(data) + at, size - at);

        // The bridge connects at its first call; this one is cancelled at
        // once, so that the connection is there however many calls follow.
        feed(R"({"jsonrpc":"2.0","id":"connect","method":"tools/call","params":{"name":"get_status"}})");
        feed(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"connect"}})");
        if (application_.connects != ++connects_ || bridge_.descriptor() < 0) fault("the bridge did not connect", "");
        for (std::size_t i = 0; i < callPlans.size(); ++i) feed(toolCallLine(i, toolCases[callPlans[i] & 7]));
        if (!replies_.empty()) fault("a forwarded call was answered before the application spoke", replies_[0].line);
        if (bridge_.callsInFlight() != callPlans.size()) fault("not every call went out", "");
        for (std::size_t i = 0; i < callPlans.size(); ++i) {
            if ((callPlans[i] & 8) != 0) feed(cancelLine(i));
        }

        // Nothing goes to the application while its bytes are taken (no
        // tick, no call): what the bridge sent is read once before and once
        // after them.
        const int appEnd = application_.appEnd;
        std::string received;
        takeSent(appEnd, sentBuffer_, received);
        // The first piece goes through the socket and the bridge's receive
        // (where the peer is looked at again); the rest are handed over as
        // the receive hands its bytes, without two system calls for each.
        std::size_t offset = 0;
        for (std::size_t length : pieceLengths(bytes.size(), how)) {
            if (bridge_.descriptor() < 0) break;
            if (offset == 0) {
                if (::send(appEnd, bytes.data(), length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
                    fault("could not send a piece", std::to_string(errno));
                }
                bridge_.receive();
            } else {
                bridge_.takeAppBytes(bytes.data() + offset, length);
            }
            offset += length;
        }
        ::shutdown(appEnd, SHUT_WR);
        bridge_.receive();
        if (bridge_.descriptor() != -1) fault("the bridge kept a connection whose peer ended", "");
        takeSent(appEnd, sentBuffer_, received);
        if (bridge_.callsInFlight() != 0 || bridge_.bufferedBytes() != 0 || bridge_.outgoingBytes() != 0) {
            fault("the lost connection left state behind", "");
        }
        if (protocol_.runningCallCount() != 0) fault("a call is still running after the connection ended", "");
        checkReplies(callPlans);
        checkMessagesToApplication(received);
        replies_.clear();
    }

private:
    // One input line, as the loop hands it over.
    void feed(const std::string& line) {
        protocol_.handleLine(line.data(), line.size());
    }

    void checkReplies(const std::vector<unsigned char>& callPlans) {
        std::map<std::string, int> answers;
        for (const auto& [line, afterLoss] : replies_) {
            const Json reply = checkedReply(line);
            const std::string id(reply.get("id").textOrEmpty());
            if (id.size() < 2 || id[0] != 'r') fault("a reply carries an id never sent", line);
            const std::size_t index = std::strtoul(id.c_str() + 1, nullptr, 10);
            if (index >= callPlans.size()) fault("a reply carries an id never sent", line);
            if (++answers[id] > 1) fault("a call was answered twice", line);
            if ((callPlans[index] & 8) != 0) fault("a cancelled call was answered", line);

            const std::string structured = reply.get("result").get("structuredContent").dump();
            const char* lossAnswer = toolCases[callPlans[index] & 7].outcomeUnknown ? unknownAnswer : closedAnswer;
            if (afterLoss && structured != lossAnswer) fault("a lost call gives the wrong reason", line);
        }
        for (std::size_t i = 0; i < callPlans.size(); ++i) {
            const bool answered = answers.count("r" + std::to_string(i)) != 0;
            if ((callPlans[i] & 8) == 0 && !answered) fault("a call was never answered", toolCallLine(i, toolCases[callPlans[i] & 7]));
        }
    }

    // Every message of the bridge is one compact JSON line.
    static void checkMessagesToApplication(const std::string& received) {
        if (!received.empty() && received.back() != '\n') fault("a message to the application is cut", received);
        std::size_t start = 0;
        while (start < received.size()) {
            const std::size_t end = received.find('\n', start);
            const std::string message = received.substr(start, end - start);
            bool ok = false;
            const Json value = Json::parse(message.data(), message.size(), &ok);
            if (!ok || value.kind() != Json::Object || value.dump() != message) {
                fault("a message to the application is not compact JSON", message);
            }
            start = end + 1;
        }
    }

    struct Reply {
        std::string line;
        bool afterLoss;
    };

    kst::kit::SocketPairSystem application_;
    kst::mcp::Protocol protocol_{"1.0"};
    kst::Bridge bridge_;
    std::vector<Reply> replies_;
    int connects_ = 0;
    std::vector<char> sentBuffer_ = std::vector<char>(65536);
};

}  // namespace

// One harness for every input, initialized once: each input starts with a
// connection of its own and is checked to leave nothing behind (no call
// running or in flight, no byte buffered, the connection gone), so it meets
// the same helper that a fresh one would.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness* const harness = new Harness;
    harness->run(data, size);
    return 0;
}
