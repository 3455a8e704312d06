// The application side of the helper: arbitrary bytes arriving on the socket,
// cut anywhere, through the Helper's own main loop into the bridge (its framing),
// handleAppLine and, when the bytes end, dropConnection. Checks what the
// assistant relies on:
//   - every reply is one line of valid, canonical JSON-RPC 2.0;
//   - every forwarded call is answered exactly once by the time the
//     connection is gone (by the application, or as closed), a cancelled one
//     never, and each reply carries the id of its own request;
//   - a call that ended without the application's answer says why: "Kestrum
//     was closed." or, for apply_patch and set_control, OUTCOME_UNKNOWN;
//   - every message to the application is one compact JSON line;
//   - the loop ends (status 0) once the socket ended and the input closed.
//
// The connection is a SOCK_SEQPACKET socket pair, so that every piece the
// input cuts out arrives as exactly one receive of the helper. Input layout:
//   byte 0            number of calls in flight (mod 17)
//   one byte a call   bits 0-2 the tool, bit 3 cancelled before any answer
//   one byte          how the rest is cut (see pieceLengths)
//   the rest          the bytes the application sends
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/helper.h"
#include "json/json.h"
#include "reply_shape.h"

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
// pieces, or a mix, as `how` says; at most 200 pieces (the socket pair holds
// them all), none over the 65,536 bytes of one receive.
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

// Sends the pieces and ends the stream; meanwhile and afterwards keeps what
// the helper sends, until the helper has let go of the connection; then ends
// the helper's standard input so that its loop returns.
void playApplication(int appEnd, int inputWriteEnd, const std::string& bytes, const std::vector<std::size_t>& pieces,
                     std::vector<std::string>& received) {
    std::size_t offset = 0;
    for (std::size_t length : pieces) {
        if (::send(appEnd, bytes.data() + offset, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
            fault("could not send a piece", std::to_string(errno));
        }
        offset += length;
    }
    ::shutdown(appEnd, SHUT_WR);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(appEnd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            received.emplace_back(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) break;  // the helper closed its end
        if (std::chrono::steady_clock::now() > deadline) fault("the helper kept a connection whose peer ended", "");
        pollfd wait{appEnd, POLLIN, 0};
        ::poll(&wait, 1, 10);
    }
    ::close(inputWriteEnd);
}

// A system in which the application's socket is one end of a socket pair
// and its peer is genuine; preferences are off and nothing is launched.
kst::BridgeSystem socketPairSystem(int& appSocket, bool& taken) {
    kst::BridgeSystem system;
    system.socketPath = [](const std::string&) { return std::string("/socket-pair"); };
    system.connect = [&appSocket, &taken](const std::string&) {
        if (taken) fault("the helper connected twice", "");
        taken = true;
        return appSocket;
    };
    system.checkPeer = [](int, std::string&) { return true; };
    system.readPreference = [](const std::string&, const char*) { return false; };
    system.launch = [](const std::string&) { fault("the helper launched the application", ""); };
    system.clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + 1;
    };
    return system;
}

class Harness {
public:

    void run(const std::uint8_t* data, std::size_t size) {
        std::size_t at = 0;
        const std::size_t callCount = size > at ? data[at++] % 17 : 0;
        std::vector<unsigned char> callPlans;
        for (std::size_t i = 0; i < callCount; ++i) callPlans.push_back(size > at ? data[at++] : 0);
        const unsigned char how = size > at ? data[at++] : 0;
        const std::string bytes(reinterpret_cast<const char*>(data) + at, size - at);

        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) fault("socketpair", "");
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) fault("standard input", "");
        bool taken = false;
        // A fresh helper per input. The identifier holds a "/", so that
        // nothing here could name a real socket or preference file.
        kst::Helper helper(kst::App{"/nonexistent/Kestrum.app", "fuzz/none", "1.0"}, socketPairSystem(pair[0], taken),
                           input[0], [this](const std::string& line) {
                               // A reply written while no socket is open comes
                               // from the loss of the connection, never from
                               // the application.
                               replies.push_back(Reply{line, current->bridgeObject().descriptor() < 0});
                           });
        current = &helper;

        feed(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
             R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})");
        if (replies.size() != 1) fault("initialize was not answered", "");
        replies.clear();
        // The helper connects at its first call; this one is cancelled at
        // once, so that the connection is there however many calls follow.
        feed(R"({"jsonrpc":"2.0","id":"connect","method":"tools/call","params":{"name":"get_status"}})");
        feed(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"connect"}})");
        if (!taken) fault("the helper did not connect", "");
        for (std::size_t i = 0; i < callPlans.size(); ++i) feed(toolCallLine(i, toolCases[callPlans[i] & 7]));
        if (!replies.empty()) fault("a forwarded call was answered before the application spoke", replies[0].line);
        if (helper.bridgeObject().callsInFlight() != callPlans.size()) fault("not every call went out", "");
        for (std::size_t i = 0; i < callPlans.size(); ++i) {
            if ((callPlans[i] & 8) != 0) feed(cancelLine(i));
        }

        std::vector<std::string> received;
        std::thread application(playApplication, pair[1], input[1], std::cref(bytes), pieceLengths(bytes.size(), how),
                                std::ref(received));
        const int status = helper.run();
        application.join();

        if (status != 0) fault("the loop ended with a failure status", std::to_string(status));
        const kst::Bridge& bridge = helper.bridgeObject();
        if (bridge.descriptor() != -1 || bridge.callsInFlight() != 0 || bridge.bufferedBytes() != 0) {
            fault("the lost connection left state behind", "");
        }
        if (helper.protocolObject().runningCallCount() != 0) fault("a call is still running after the connection ended", "");
        checkReplies(callPlans);
        checkMessagesToApplication(received);
        ::close(pair[1]);
        ::close(input[0]);
        current = nullptr;
    }

private:
    // One input line, as the loop hands over what it reads.
    void feed(const std::string& line) {
        const std::string bytes = line + "\n";
        current->takeInputBytes(bytes.data(), bytes.size());
    }

    void checkReplies(const std::vector<unsigned char>& callPlans) {
        std::map<std::string, int> answers;
        for (const auto& [line, afterLoss] : replies) {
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

    // Each packet is one message of the helper: one compact JSON line.
    static void checkMessagesToApplication(const std::vector<std::string>& received) {
        for (const std::string& message : received) {
            if (message.back() != '\n' || message.find('\n') != message.size() - 1) {
                fault("a message to the application is not one line", message);
            }
            bool ok = false;
            const Json value = Json::parse(message.data(), message.size() - 1, &ok);
            if (!ok || value.kind() != Json::Object || value.dump() + "\n" != message) {
                fault("a message to the application is not compact JSON", message);
            }
        }
    }

    struct Reply {
        std::string line;
        bool afterLoss;
    };

    kst::Helper* current = nullptr;
    std::vector<Reply> replies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness harness;
    harness.run(data, size);
    return 0;
}
