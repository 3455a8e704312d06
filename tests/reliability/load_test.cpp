// Load: many calls in flight, a long pipelined mix of requests, many
// reconnections; and what a launched application inherits. Every request
// must be answered exactly once with its own id and content, and the
// helper's descriptors must not grow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "linux_only.h"
#include "wire/limits.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "process_files.h"
#include "reliability_support.h"
#include "socket_folder.h"
#include "waiting.h"

namespace kst::reliability {
namespace {

using e2e::HelperSession;
using e2e::PeerBundle;
using e2e::ToolReply;


class Load : public testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    }
};

// Request i of the big batch: a number id for even i, a string for odd i,
// and arguments that name the request, so that a reply can be traced to it.
std::string batchIdText(int i) { return i % 2 == 0 ? std::to_string(i) : "\"r" + std::to_string(i) + "\""; }

std::string batchCall(int i) {
    return R"({"jsonrpc":"2.0","id":)" + batchIdText(i) +
           R"(,"method":"tools/call","params":{"name":"list_devices","arguments":{"query":"q)" + std::to_string(i) +
           R"("}}})";
}

std::string batchCancel(int i) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + batchIdText(i) + "}}";
}

TEST_F(Load, TenThousandCallsInFlightAreAnsweredOnceEachInTheApplicationsOrder) {
    constexpr int calls = 10000;
    // The peer holds every answer until it has all of them, then sends them
    // in a random order.
    auto bundle = bundleWithPeer("shuffle " + std::to_string(calls));
    ASSERT_TRUE(bundle->startPeer());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());

    // Some calls are cancelled while all of them are still held, so their
    // answers come back too and must be dropped.
    std::set<int> cancelled;
    std::string batch;
    for (int i = 1; i <= calls; ++i) {
        batch += batchCall(i) + "\n";
        if (i % 97 == 0 && i < calls) {
            batch += batchCancel(i) + "\n";
            cancelled.insert(i);
        }
    }
    ASSERT_TRUE(session.process().write(batch));

    ReplyTally tally;
    std::vector<int> order;
    for (std::size_t n = 0; n < calls - cancelled.size(); ++n) {
        const ToolReply reply = session.nextToolReply(n == 0 ? 180 : 10);
        ASSERT_TRUE(reply.parsed) << "reply " << n << ": " << reply.line;
        tally.add(reply.line);
        const std::string query(reply.structured.get("arguments").get("query").textOrEmpty());
        order.push_back(std::atoi(query.c_str() + 1));
    }
    EXPECT_TRUE(session.process().quietFor(0.5)) << "more replies than calls";

    int inversions = 0;
    for (std::size_t k = 1; k < order.size(); ++k) inversions += order[k] < order[k - 1] ? 1 : 0;
    EXPECT_GT(inversions, calls / 4) << "the answers did not come in a random order; the test shows little";
    for (int i = 1; i <= calls; ++i) {
        const std::string id = batchIdText(i);
        if (cancelled.count(i) != 0) {
            ASSERT_EQ(tally.count(id), 0) << "cancelled request " << id << " was answered";
            continue;
        }
        ASSERT_EQ(tally.count(id), 1) << "request " << id;
        const Json& result = tally.last(id).get("result");
        ASSERT_EQ(result.get("isError").dump(), "false") << id;
        ASSERT_EQ(result.get("structuredContent").get("arguments").get("query").textOrEmpty(), "q" + std::to_string(i))
            << "request " << id << " got another request's answer";
    }
}

// One request of the pipelined mix and what must come back for it.
struct MixedRequest {
    enum class Reply { Pong, Tools, ToolAnswer, InvalidArgument, RpcError, NullError, None };
    std::string line;
    std::string idText;  // empty for NullError and None
    Reply reply = Reply::None;
    int code = 0;          // RpcError
    std::string tool;      // ToolAnswer
};

MixedRequest make(std::string line, std::string idText, MixedRequest::Reply reply, int code = 0,
                  std::string tool = "") {
    return MixedRequest{std::move(line), std::move(idText), reply, code, std::move(tool)};
}

MixedRequest mixedRequest(int i) {
    using Reply = MixedRequest::Reply;
    const std::string number = std::to_string(i);
    const std::string text = "\"m" + number + "\"";
    auto request = [](const std::string& id, const std::string& method, const std::string& params) {
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"" +
               (params.empty() ? "" : R"(,"params":)" + params) + "}";
    };
    auto call = [&](const std::string& id, const std::string& tool, const std::string& arguments) {
        return request(id, "tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
    };
    switch (i % 20) {
        case 0: return make(request(number, "ping", ""), number, Reply::Pong);
        case 1: return make(call(number, "get_status", "{}"), number, Reply::ToolAnswer, 0, "get_status");
        case 2: return make("{\"jsonrpc\":\"2.0\",", "", Reply::NullError);
        case 3: return make(call(text, "list_devices", R"({"limit":0})"), text, Reply::InvalidArgument);
        case 4: return make(request(text, "ping", ""), text, Reply::Pong);
        case 5: return make(call(number, "no_such_tool", "{}"), number, Reply::RpcError, -32602);
        case 6: return make(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", Reply::None);
        case 7: return make(call(text, "list_devices", R"({"query":"q)" + number + R"("})"), text, Reply::ToolAnswer, 0,
                        "list_devices");
        case 8: return make("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\xfe\"}", "", Reply::NullError);
        case 9: return make(R"({"jsonrpc":"2.0","id":5,"result":{}})", "", Reply::None);
        case 10: return make(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "", Reply::NullError);
        case 11: return make(request(number, "ping", R"({"_meta":{}})"), number, Reply::Pong);
        case 12: return make(call(number, "get_graph", "{}"), number, Reply::ToolAnswer, 0, "get_graph");
        case 13: return make(R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "", Reply::NullError);
        case 14: return make("   \r", "", Reply::None);
        case 15: return make(request(number, "ping", "[]"), number, Reply::RpcError, -32602);
        case 16: return make(call(number, "apply_patch", e2e::applyPatchArguments), number, Reply::ToolAnswer, 0,
                         "apply_patch");
        case 17: return make(request(number, "no/such_method", ""), number, Reply::RpcError, -32601);
        case 18: return make(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":-1}})", "",
                         Reply::None);
        default:
            if (i % 1000 == 19) return make(request(number, "tools/list", ""), number, Reply::Tools);
            return make(request(text, "ping", ""), text, Reply::Pong);
    }
}

// What is wrong with `reply` as the answer to `request`; empty when nothing.
std::string mismatch(const MixedRequest& request, const Json& reply) {
    using Reply = MixedRequest::Reply;
    const Json& result = reply.get("result");
    const Json& structured = result.get("structuredContent");
    switch (request.reply) {
        case Reply::Pong:
            return reply.dump() == R"({"jsonrpc":"2.0","id":)" + request.idText + R"(,"result":{}})" ? "" : "not a pong";
        case Reply::Tools:
            return result.get("tools").itemsOrEmpty().size() == 17 ? "" : "not the tool list";
        case Reply::ToolAnswer:
            if (result.get("isError").dump() != "false" || structured.get("tool").textOrEmpty() != request.tool) {
                return "not the application's answer";
            }
            if (request.tool == "list_devices" &&
                structured.get("arguments").get("query").textOrEmpty() != "q" + request.idText.substr(2, request.idText.size() - 3)) {
                return "another request's answer";
            }
            return "";
        case Reply::InvalidArgument:
            return structured.get("error").get("code").textOrEmpty() == "INVALID_ARGUMENT" ? "" : "not INVALID_ARGUMENT";
        case Reply::RpcError:
            return reply.get("error").get("code").numberOr(0) == request.code ? "" : "not error " + std::to_string(request.code);
        default:
            return "a reply where none belongs";
    }
}

// Calls whose ids are nearly as long as a line: the running calls' ids are
// bounded together, so the calls past the bound are refused at once with a
// JSON-RPC error, while those that run, and short ones sent afterwards, are
// answered; every id exactly once, and nothing waits for ever.
TEST_F(Load, RunningCallsWithLongIdsAreBoundedAndEveryCallIsAnsweredOnce) {
    constexpr int longCalls = 70;
    constexpr int running = 64;  // what the bound leaves room for at this id length
    constexpr int shortCalls = longCalls - running;
    // The peer holds every answer until it has as many calls as are let
    // through, so that no call ends before all have been sent.
    auto bundle = bundleWithPeer("shuffle " + std::to_string(running + shortCalls));
    ASSERT_TRUE(bundle->startPeer());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());

    const auto longIdText = [](int i) {
        std::string id = "\"long" + std::to_string(i) + "-";
        id.append(kst::limits::maxLineBytes - 1024 - id.size() - 1, 'x');
        return id + "\"";
    };
    const auto callLine = [](const std::string& idText) {
        return R"({"jsonrpc":"2.0","id":)" + idText +
               R"(,"method":"tools/call","params":{"name":"get_status","arguments":{}}})";
    };
    std::string input;
    for (int i = 1; i <= longCalls; ++i) input += callLine(longIdText(i)) + "\n";
    for (int i = 1; i <= shortCalls; ++i) input += callLine("\"short" + std::to_string(i) + "\"") + "\n";

    bool written = false;
    std::thread writer([&] { written = session.process().write(input); });
    ReplyTally tally;
    bool allRead = true;
    for (int n = 0; n < longCalls + shortCalls && allRead; ++n) {
        std::string line;
        allRead = session.process().readLine(line, 60);
        if (allRead && !tally.add(line)) ADD_FAILURE() << "not a reply: " << line.substr(0, 200);
    }
    writer.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(allRead) << "fewer replies than requests: " << tally.distinctIds() << " ids answered";
    EXPECT_TRUE(session.process().quietFor(0.5)) << "more replies than requests";
    EXPECT_TRUE(tally.duplicates().empty());

    int refused = 0;
    for (int i = 1; i <= longCalls; ++i) {
        ASSERT_EQ(tally.count(longIdText(i)), 1) << i;
        const Json& reply = tally.last(longIdText(i));
        if (reply.get("error").kind() == Json::Object) {
            EXPECT_EQ(reply.get("error").get("code").number(), -32603) << i;
            ++refused;
        } else {
            EXPECT_EQ(reply.get("result").get("isError").kind(), Json::Boolean) << i;
        }
    }
    EXPECT_EQ(refused, longCalls - running);
    for (int i = 1; i <= shortCalls; ++i) {
        const std::string idText = "\"short" + std::to_string(i) + "\"";
        ASSERT_EQ(tally.count(idText), 1) << idText;
        EXPECT_EQ(tally.last(idText).get("result").kind(), Json::Object) << idText;
    }
}

// Calls that run without end are bounded in number: a client that keeps a
// quarter of a million calls running against an application that never
// answers grows the helper by at most 64 MiB. The calls past the bound are
// refused at once, each under its own id, and never reach the application.
TEST_F(Load, AQuarterMillionCallsInFlightGrowTheHelperByAtMost64MiB) {
    constexpr int calls = 250000;
    constexpr int running = static_cast<int>(kst::limits::runningCallsMax);
    static_assert(running < calls, "the test shows the bound");
    auto bundle = bundleWithPeer("silent");
    ASSERT_TRUE(bundle->startPeer());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());
    const pid_t helper = session.process().pid();
    const auto callsReceived = [&] {
        int received = 0;
        for (const std::string& line : bundle->peerLines()) received += line.rfind("{\"call\":", 0) == 0 ? 1 : 0;
        return received;
    };

    // The first call connects, so that what is measured is what the calls
    // hold, not the connection.
    ASSERT_TRUE(session.process().writeLine(batchCall(1)));
    ASSERT_TRUE(kit::waitUntil([&] { return callsReceived() == 1; }, 10));
    const long before = kit::residentKiB(helper);
    ASSERT_GT(before, 0);

    std::string input;
    for (int i = 2; i <= calls; ++i) input += batchCall(i) + "\n";
    bool written = false;
    std::thread writer([&] { written = session.process().write(input, 30); });
    ReplyTally tally;
    bool allRead = true;
    for (int n = running; n < calls && allRead; ++n) {
        std::string line;
        allRead = session.process().readLine(line, 30);
        if (allRead && !tally.add(line)) ADD_FAILURE() << "not a reply: " << line.substr(0, 200);
    }
    writer.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(allRead) << "fewer refusals than calls past the bound: " << tally.distinctIds();
    EXPECT_TRUE(kit::waitUntil([&] { return callsReceived() == running; }, 30)) << callsReceived();
    // The most it held at once, where the system tells it (Linux), else
    // what it holds now.
    const long peak = kit::memoryKiB(helper, "VmHWM");
    const long after = peak > 0 ? peak : kit::residentKiB(helper);
    RecordProperty("helper_growth_KiB", static_cast<int>(after - before));
    std::printf("%d calls sent, %d running, the rest refused: +%ld KiB (%ld bytes a running call)\n", calls,
                running, after - before, (after - before) * 1024 / running);
    // AddressSanitizer pads every block and keeps freed ones in quarantine:
    // the resident memory of a helper built with it says nothing of its own.
    if (!underAddressSanitizer) {
        EXPECT_LE(after - before, 64 * 1024) << "KiB for " << running << " calls running";
    }
    EXPECT_TRUE(session.process().quietFor(0.5)) << "a call that runs was answered";

    for (int i = running + 1; i <= calls; ++i) {
        ASSERT_EQ(tally.count(batchIdText(i)), 1) << i;
        ASSERT_EQ(tally.last(batchIdText(i)).get("error").get("code").number(), -32603) << i;
    }
}

TEST_F(Load, AHundredThousandPipelinedRequestsAreEachAnsweredOnceWithTheirOwnId) {
    constexpr int requests = 100000;
    // A peer that goes on reading while its answers wait to be sent, as the
    // application does: the helper blocks in its sends by design, so a peer
    // that did the same without reading would stall both.
    auto bundle = bundleWithPeer("echo");
    ASSERT_TRUE(bundle->startPeer());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());

    std::string input;
    std::vector<MixedRequest> expected;
    std::size_t nullReplies = 0;
    std::size_t replies = 0;
    for (int i = 1; i <= requests; ++i) {
        MixedRequest request = mixedRequest(i);
        input += request.line + "\n";
        nullReplies += request.reply == MixedRequest::Reply::NullError ? 1 : 0;
        replies += request.reply != MixedRequest::Reply::None ? 1 : 0;
        expected.push_back(std::move(request));
    }

    // The replies are read while the requests are still being written: the
    // helper answers as it goes, and would block on a full pipe otherwise.
    bool written = false;
    std::thread writer([&] { written = session.process().write(input); });
    ReplyTally tally;
    bool allRead = true;
    for (std::size_t n = 0; n < replies && allRead; ++n) {
        std::string line;
        allRead = session.process().readLine(line, 30);
        if (allRead && !tally.add(line)) ADD_FAILURE() << "not a reply: " << line;
    }
    writer.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(allRead) << "fewer replies than requests: " << tally.distinctIds() << " ids answered";
    EXPECT_TRUE(session.process().quietFor(0.5)) << "more replies than requests";

    EXPECT_EQ(tally.count("null"), static_cast<int>(nullReplies));
    EXPECT_TRUE(tally.duplicates().empty()) << "answered twice, e.g. " << tally.duplicates().front();
    int wrong = 0;
    for (const MixedRequest& request : expected) {
        if (request.idText.empty()) continue;
        const int count = tally.count(request.idText);
        const std::string problem = count == 1 ? mismatch(request, tally.last(request.idText)) : "answered " + std::to_string(count) + " times";
        if (!problem.empty() && ++wrong <= 5) ADD_FAILURE() << request.line << ": " << problem;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Load, DescriptorsStayFlatAcrossAThousandReconnectionsAndRefusedImpostors) {
    PeerBundle bundle;
    bundle.setPreferences(true, false);
    // Every connection ends at its first call, so every call connects anew.
    bundle.setScenario("silent close-after 1");
    ASSERT_TRUE(bundle.startPeer());
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());
    const pid_t helper = session.process().pid();

    auto callAndExpect = [&](int id, const char* answer) {
        if (!session.call(id, "get_status")) return false;
        const ToolReply reply = session.nextToolReply();
        EXPECT_EQ(reply.structured.dump(), answer) << "call " << id;
        return reply.structured.dump() == answer;
    };
    ASSERT_TRUE(callAndExpect(1, closedAnswer));
    const std::size_t before = kit::openDescriptorCount(helper);
    constexpr int reconnections = 1000;
    for (int id = 2; id <= reconnections + 1; ++id) ASSERT_TRUE(callAndExpect(id, closedAnswer));
    EXPECT_EQ(kit::openDescriptorCount(helper), before);
    std::size_t accepted = 0;
    for (const std::string& line : bundle.peerLines()) accepted += line == "#accept" ? 1 : 0;
    EXPECT_EQ(accepted, static_cast<std::size_t>(reconnections + 1));

    // The same for connections refused by the peer check.
    bundle.stopPeer();
    kit::ChildProcess impostor(e2e::builtPeerPath(), {"--bundle", bundle.bundlePath(), "--name", "impostor", "echo"});
    ASSERT_TRUE(kit::waitUntil([&] { return bundle.listeningPeerPid("impostor") == impostor.pid(); }, 5));
    constexpr int refusals = 300;
    for (int id = 0; id < refusals; ++id) {
        ASSERT_TRUE(callAndExpect(reconnections + 2 + id, notRunningAnswer));
        std::string error;
        ASSERT_TRUE(session.process().readErrorLine(error, 3));
        ASSERT_EQ(error, "kestrum-mcp: what answers at Kestrum's socket is not Kestrum (another program)");
    }
    EXPECT_EQ(kit::openDescriptorCount(helper), before);
}

// A descriptor that the assistant's app left open, without close-on-exec,
// in the processes it starts (the helper among them).
class LeakedPipe {
public:
    LeakedPipe() {
        if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~LeakedPipe() {
        for (int fd : ends_) {
            if (fd >= 0) close(fd);
        }
    }
    bool open() const { return ends_[1] >= 0; }

private:
    int ends_[2] = {-1, -1};
};

TEST_F(Load, TheLaunchedApplicationInheritsNothingOfTheHelpersChannels) {
    KST_LINUX_ONLY("on macOS launchd starts the application and gives it its streams and its session");
    auto bundle = bundleWithPeer("echo");
    bundle->setPreferences(true, true);
    LeakedPipe leaked;
    ASSERT_TRUE(leaked.open());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());
    const std::map<int, std::string> helperDescriptors = kit::descriptorTargets(session.process().pid());

    ASSERT_TRUE(session.call(1, "get_status"));
    const ToolReply reply = session.nextToolReply(10);
    ASSERT_FALSE(reply.isError) << reply.line;
    ASSERT_EQ(bundle->peerStarts().size(), 1u);

    std::map<std::string, std::string> inherited = peerInheritance(*bundle);
    std::map<std::string, std::string> descriptors;
    for (const auto& [key, value] : inherited) {
        if (key.rfind("fd", 0) == 0) descriptors[key] = value;
    }
    // Its standard output and input on /dev/null, its standard error the
    // helper's, and nothing else: not the helper's protocol pipes, no socket,
    // nothing the helper itself inherited (the application outlives the
    // helper, and would keep such a pipe open for as long as it runs).
    const std::map<std::string, std::string> wanted = {
        {"fd0", "/dev/null"}, {"fd1", "/dev/null"}, {"fd2", helperDescriptors.at(2)}};
    EXPECT_EQ(descriptors, wanted);
    for (const auto& [key, target] : descriptors) {
        EXPECT_NE(target, helperDescriptors.at(0)) << key;
        EXPECT_NE(target, helperDescriptors.at(1)) << key;
    }
    // A session of its own, so that it outlives the helper, and neither of
    // the two signals the helper ignores is ignored in it.
    EXPECT_EQ(inherited["session"], std::to_string(bundle->peerStarts()[0]));
    const unsigned long long ignored = std::stoull(inherited["ignored"], nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (13 - 1)), 0u) << "SIGPIPE is ignored in the application";
    EXPECT_EQ(ignored & (1ull << (17 - 1)), 0u) << "SIGCHLD is ignored in the application";
}

}  // namespace
}  // namespace kst::reliability
