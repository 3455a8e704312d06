// The application side of the helper: arbitrary bytes arriving on the
// connection, cut anywhere, through the connection's receive into its
// framing, the router's reading of each line and, when the bytes end, the
// loss of the connection. The router's answers go to the protocol, which
// writes the replies, as the program wires them; the system is the kit's
// application in memory, with no socket, no process and no thread. Checks what the
// assistant relies on:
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
//   byte 0            number of calls in flight (mod 17); call i (from 0)
//                     has the request id "r<i>" and the call number i + 1
//   one byte a call   bits 0-2 the tool, bit 3 cancelled before any answer
//   one byte          how the rest is cut (see pieceLengths)
//   the rest          the bytes the application sends
//
// What the requests make of the protocol and of the router's calls depends
// on nothing but that layout, and the protocol's own handling of requests
// is the protocol target's to fuzz. So the tools go through the protocol
// once, at start, for what it hands on for each; each input then replays
// the same initialize and calls into a fresh protocol, so that its calls run
// under the same numbers every time, and the router is handed each call as
// the protocol handed it on. Cancellations go to the router alone: every answer
// the router gives is counted on its way to the protocol, so one for a
// cancelled call is caught there rather than dropped by the protocol.
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/router.h"
#include "json/json.h"
#include "json/json_canonical.h"
#include "mcp/protocol.h"
#include "mcp/utf8.h"
#include "memory_app_system.h"
#include "reply_shape.h"

namespace {

using kst::Json;
using kst::mcp::Protocol;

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

constexpr std::size_t maxCalls = 16;

constexpr char closedAnswer[] = R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum was closed."}})";
constexpr char unknownAnswer[] =
    R"({"error":{"code":"OUTCOME_UNKNOWN","message":"Kestrum was closed before it answered. )"
    R"(Read the project again before you repeat this."}})";

// A request line whose id is a string, so that call numbers and request ids
// cannot be confused when a reply is matched.
std::string requestId(std::size_t index) {
    return "r" + std::to_string(index);
}

const std::string initializeLine =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})";

std::string toolCallLine(std::size_t index, const ToolCase& tool) {
    return R"({"jsonrpc":"2.0","id":")" + requestId(index) + R"(","method":"tools/call","params":{"name":")" +
           tool.name + R"(","arguments":)" + tool.arguments + "}}";
}

// Piece lengths for `total` bytes: single bytes, small, medium or large
// pieces, or a mix, as `how` says; at most 200 pieces, none over the 65,536
// bytes of one receive.
void pieceLengths(std::size_t total, unsigned char how, std::vector<std::size_t>& lengths) {
    static constexpr std::size_t scales[4] = {1, 7, 97, 4096};
    lengths.clear();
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
}

class Harness {
public:
    Harness()
        : router_(kst::App{"/nonexistent/Kestrum.app", "fuzz/none", "1.0"}, application_.system(),
                  [this](std::int64_t callId, kst::wire::AnswerText&& answer, const std::string& text) {
                      complete(callId, std::move(answer), text);
                  }) {
        learnWhatTheProtocolHandsOn();
        learnKnownTexts();
    }

    void run(const std::uint8_t* data, std::size_t size) {
        std::size_t at = 0;
        const std::size_t callCount = size > at ? data[at++] % (maxCalls + 1) : 0;
        callPlans_.clear();
        for (std::size_t i = 0; i < callCount; ++i) callPlans_.push_back(size > at ? data[at++] : 0);
        const unsigned char how = size > at ? data[at++] : 0;
        const char* const bytes = reinterpret_cast<const char*>(data) + at;
        const std::size_t byteCount = size - at;

        startProtocol(callCount);
        answers_.assign(callCount, 0);
        replyCount_ = 0;

        // The router connects at its first call. With none to forward, one
        // is sent and cancelled at once, so that the connection is there
        // all the same.
        if (callCount == 0) {
            forward(1, forwarded_[0]);
            router_.cancelCall(1);
        }
        for (std::size_t i = 0; i < callCount; ++i) forward(callNumber(i), forwarded_[callPlans_[i] & 7]);
        if (application_.connects != ++connects_ || connection().descriptor() < 0) {
            fault("the router did not connect", "");
        }
        if (replyCount_ != 0) fault("a forwarded call was answered before the application spoke", replies_[0].line);
        if (callLinesSent() != std::max<std::size_t>(callCount, 1)) fault("not every call went out", application_.sent);
        for (std::size_t i = 0; i < callCount; ++i) {
            if (isCancelled(i)) router_.cancelCall(callNumber(i));
        }

        // Nothing goes to the application while its bytes are taken (no
        // tick, no call): what the router sent is all there once they are.
        // Each piece is one receive of the connection.
        pieceLengths(byteCount, how, pieces_);
        std::size_t offset = 0;
        for (std::size_t length : pieces_) {
            if (connection().descriptor() < 0) break;
            application_.incoming.assign(bytes + offset, length);
            connection().receive();
            if (!application_.incoming.empty()) fault("a receive left bytes behind", "");
            offset += length;
        }
        application_.ended = true;
        connection().receive();
        if (connection().descriptor() != -1) fault("the connection outlived its peer's end", "");
        if (connection().pollEvents() & POLLOUT) fault("the lost connection still has bytes to send", "");
        checkAnswers();
        checkReplies();
        checkMessagesToApplication();

        // Everything this input took is given back before it ends (but the
        // room of the reply lines, kept for the next input): the fuzzer runs
        // an input again, and then looks for leaks, whenever it leaves more
        // allocations than it freed.
        protocol_.reset();
    }

private:
    // A tool call as the protocol hands it on to the router.
    struct Forwarded {
        std::string tool;
        Json arguments;
        Protocol::Client client;
        bool outcomeUnknownWhenLost;
    };

    // A reply line, the call it answers, and whether it was written once the
    // socket was gone (so from the loss of the connection, never from the
    // application).
    struct Reply {
        std::string line;
        std::int64_t callId;
        bool afterLoss;
    };

    static std::int64_t callNumber(std::size_t index) { return static_cast<std::int64_t>(index) + 1; }
    bool isCancelled(std::size_t index) const { return (callPlans_[index] & 8) != 0; }

    // Feeds each tool's call through a protocol once, for what it hands on.
    void learnWhatTheProtocolHandsOn() {
        std::vector<std::pair<std::int64_t, Forwarded>> handedOn;
        std::size_t written = 0;
        for (const ToolCase& tool : toolCases) {
            Protocol probe(
                "1.0", [&written](const char* bytes, std::size_t size) { written += std::count(bytes, bytes + size, '\n'); },
                [&handedOn](kst::wire::ToolCall&& call) {
                    handedOn.push_back({call.callId, Forwarded{call.tool, std::move(call.arguments), call.client, call.outcomeUnknownWhenLost}});
                },
                nullptr);
            handedOn.clear();
            written = 0;
            feed(probe, initializeLine);
            feed(probe, toolCallLine(0, tool));
            if (handedOn.size() != 1 || written != 1) fault("a tool call was not handed on", tool.name);
            forwarded_.push_back(std::move(handedOn[0].second));
        }
        for (std::size_t i = 0; i < maxCalls; ++i) callLines_.push_back(toolCallLine(i, toolCases[0]));
    }

    // A protocol initialized and handed the calls r0 to r<count-1>, all of
    // them running under the numbers 1 to count. Its replies from here on
    // come in pieces, as the program takes them; those of the replay are
    // not this input's.
    void startProtocol(std::size_t count) {
        replaying_ = true;
        std::int64_t handedOn = 0;
        protocol_.emplace(
            "1.0", [this](const char* bytes, std::size_t size) { takeReplyPiece(bytes, size); },
            [&handedOn](kst::wire::ToolCall&& call) { handedOn = call.callId; }, nullptr);
        feed(*protocol_, initializeLine);
        for (std::size_t i = 0; i < count; ++i) {
            feed(*protocol_, callLines_[i]);
            if (handedOn != callNumber(i)) fault("a call did not get its number", requestId(i));
        }
        replaying_ = false;
    }

    // The messages to the application and the loss replies depend on the
    // calls alone: a few hundred texts in all, which every input repeats.
    // They are brought out here by inputs with no bytes from the
    // application, each of them checked whole, and then known by their text
    // alone. Knowing one allocates nothing, so an input that brings a known
    // text takes no memory it keeps.
    void learnKnownTexts() {
        learning_ = true;
        std::vector<std::uint8_t> input;
        const auto runCalls = [&](std::size_t count, const auto& plan) {
            input.assign(1, static_cast<std::uint8_t>(count));
            for (std::size_t i = 0; i < count; ++i) input.push_back(plan(i));
            run(input.data(), input.size());
        };
        runCalls(0, [](std::size_t) { return 0; });
        // Every tool at every call number, and every call number cancelled.
        for (std::size_t shift = 0; shift < 8; ++shift) {
            runCalls(maxCalls, [shift](std::size_t i) { return static_cast<std::uint8_t>((i + shift) % 8); });
        }
        runCalls(maxCalls, [](std::size_t) { return 8; });
        learning_ = false;
    }

    // A piece of a reply; its line feed, the last byte of a piece, ends the
    // reply, which is then told apart by the call being answered.
    void takeReplyPiece(const char* bytes, std::size_t size) {
        if (replaying_ || size == 0) return;
        if (!replyOpen_) {
            if (replyCount_ == replies_.size()) replies_.emplace_back();
            replies_[replyCount_].line.clear();
            replyOpen_ = true;
        }
        Reply& reply = replies_[replyCount_];
        const bool ends = bytes[size - 1] == '\n';
        reply.line.append(bytes, ends ? size - 1 : size);
        if (ends) {
            reply.callId = answering_;
            reply.afterLoss = connection().descriptor() < 0;
            replyOpen_ = false;
            ++replyCount_;
        }
    }

    static void feed(Protocol& protocol, const std::string& line) { protocol.handleLine(line.data(), line.size()); }

    void forward(std::int64_t callId, const Forwarded& call) {
        router_.handleToolCall(
            kst::wire::ToolCall{callId, call.tool, call.arguments, call.client, call.outcomeUnknownWhenLost});
    }

    kst::AppConnection& connection() { return router_.connection(); }

    // The call lines the application received, each after the line before.
    std::size_t callLinesSent() const {
        static constexpr std::string_view start = "\n{\"call\":";
        std::size_t count = 0;
        for (std::size_t at = application_.sent.find(start); at != std::string::npos;
             at = application_.sent.find(start, at + 1)) {
            ++count;
        }
        return count;
    }

    // The router's call sink: counted here, then on to the protocol as the
    // program does.
    void complete(std::int64_t callId, kst::wire::AnswerText&& answer, const std::string& text) {
        if (callId < 1 || callId > static_cast<std::int64_t>(answers_.size())) {
            fault("the router answered a call it was not given", std::to_string(callId));
        }
        const std::size_t index = static_cast<std::size_t>(callId - 1);
        if (isCancelled(index)) fault("a cancelled call was answered", requestId(index));
        if (++answers_[index] > 1) fault("a call was answered twice", requestId(index));
        answering_ = callId;
        protocol_->completeCall(callId, std::move(answer), text);
        answering_ = 0;
    }

    void checkAnswers() const {
        for (std::size_t i = 0; i < answers_.size(); ++i) {
            if (!isCancelled(i) && answers_[i] == 0) {
                fault("a call was never answered", toolCallLine(i, toolCases[callPlans_[i] & 7]));
            }
        }
    }

    void checkReplies() {
        if (replyOpen_) fault("a reply has no line feed", replies_[replyCount_].line);
        // Each answer, all for calls that run, gave one reply.
        if (replyCount_ != static_cast<std::size_t>(std::count(answers_.begin(), answers_.end(), 1))) {
            fault("not every answer gave one reply", std::to_string(replyCount_));
        }
        for (const Reply& reply : std::span(replies_.data(), replyCount_)) {
            const std::size_t index = static_cast<std::size_t>(reply.callId - 1);
            if (reply.callId < 1 || index >= answers_.size()) fault("a reply came from no answer", reply.line);
            const char* lossAnswer = nullptr;
            if (reply.afterLoss) lossAnswer = toolCases[callPlans_[index] & 7].outcomeUnknown ? unknownAnswer : closedAnswer;
            checkReply(reply.line, requestId(index), lossAnswer);
        }
    }

    // Every reply here answers a tool call: a result, never an error. One
    // written at the loss of the connection (`lossAnswer` set) carries that
    // answer, and is one of the few texts known from the start.
    void checkReply(const std::string& line, const std::string& id, const char* lossAnswer) {
        if (lossAnswer != nullptr) {
            replyKey_.assign(id).append(1, '\n').append(lossAnswer).append(1, '\n').append(line);
            if (knownLossReplies_.count(replyKey_) != 0) return;
        } else if (isPlainResultReply(line, id)) {
            return;
        }
        Json reply;
        if (const char* why = kst::fuzz::replyShapeFault(line, false, reply)) fault(why, line);
        if (reply.get("id").kind() != Json::String || reply.get("id").textOrEmpty() != id) {
            fault("a reply carries the id of another request", line + "\n  expected " + id);
        }
        if (lossAnswer == nullptr) return;
        if (reply.get("result").get("structuredContent").dump() != lossAnswer) {
            fault("a lost call gives the wrong reason", line);
        }
        if (learning_) knownLossReplies_.insert(replyKey_);
    }

    // Whether `line` is shown, without building its value, to be one reply
    // the full check passes: well-formed UTF-8 with no raw line break,
    // judged canonical on one read (a judgement that never takes a text for
    // canonical that is not), and {"jsonrpc":"2.0","id":"<id>","result":
    // followed by the result's value up to the closing brace, which leaves
    // room for no other member. A reply not shown so goes through the full
    // check, which finds what is wrong or passes it all the same.
    bool isPlainResultReply(const std::string& line, const std::string& id) {
        replyStart_.assign(R"({"jsonrpc":"2.0","id":")").append(id).append(R"(","result":)");
        if (line.size() <= replyStart_.size() || line.compare(0, replyStart_.size(), replyStart_) != 0 ||
            line.back() != '}' || line.find('\n') != std::string::npos ||
            line.find('\r') != std::string::npos ||
            !kst::mcp::isValidUtf8(line.data(), line.size())) {
            return false;
        }
        kst::ValueReading reading("result");
        if (!kst::readJsonText(line.data(), line.size(), reading) || !reading.canonical) return false;
        const kst::MemberQuery& result = reading.inner;
        return result.found && result.span.offset == replyStart_.size() &&
               result.span.offset + result.span.length == line.size() - 1;
    }

    // Every message to the application is one compact JSON line, and one of the
    // texts known from the start unless checked whole.
    void checkMessagesToApplication() {
        const std::string& received = application_.sent;
        if (!received.empty() && received.back() != '\n') fault("a message to the application is cut", received);
        std::size_t start = 0;
        while (start < received.size()) {
            const std::size_t end = received.find('\n', start);
            message_.assign(received, start, end - start);
            start = end + 1;
            if (knownMessages_.count(message_) != 0) continue;
            bool ok = false;
            const Json value = Json::parse(message_.data(), message_.size(), &ok);
            if (!ok || value.kind() != Json::Object || value.dump() != message_) {
                fault("a message to the application is not compact JSON", message_);
            }
            if (learning_) knownMessages_.insert(message_);
        }
    }

    kst::kit::MemoryAppSystem application_;
    kst::Router router_;
    // This input's protocol, made afresh for each.
    std::optional<Protocol> protocol_;
    bool replaying_ = false;
    // The call lines of r0 to r<maxCalls-1>.
    std::vector<std::string> callLines_;
    // What the protocol hands on for each tool case, by its index.
    std::vector<Forwarded> forwarded_;
    int connects_ = 0;

    // This input's: the call plans, the answers the router gave each call,
    // the replies, the bytes the router sent and the piece lengths.
    std::vector<unsigned char> callPlans_;
    std::vector<int> answers_;
    // The replies are the first replyCount_ of replies_, whose lines keep
    // their room from input to input; replyOpen_ while the next one is being
    // written.
    std::vector<Reply> replies_;
    std::size_t replyCount_ = 0;
    bool replyOpen_ = false;
    std::int64_t answering_ = 0;
    std::string message_;
    std::vector<std::size_t> pieces_;

    // The texts known from the start: every loss reply (by request id and
    // answer) and every message to the application that the layout allows.
    bool learning_ = false;
    std::unordered_set<std::string> knownLossReplies_;
    std::unordered_set<std::string> knownMessages_;
    std::string replyKey_;
    std::string replyStart_;
};

}  // namespace

// One harness for every input, built before the first: each input starts
// from a protocol of its own and a connection of its own, and is checked to
// leave nothing behind (every call answered or cancelled, the connection
// gone with its bytes), so it meets the same helper that a fresh one would.
namespace {
Harness* harness = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness->run(data, size);
    return 0;
}
