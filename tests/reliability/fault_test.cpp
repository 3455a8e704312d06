// Faults on both sides of the helper: an application that dies, restarts,
// talks nonsense or stops reading, and an assistant's app that stops reading
// or goes away. Every call must be answered exactly once or have a stated
// reason not to be, and nothing may hang.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <set>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "process_files.h"
#include "reliability_support.h"
#include "socket_folder.h"
#include "linux_only.h"
#include "waiting.h"
#include "wire/limits.h"

namespace kst::reliability {
namespace {

using kit::ChildProcess;
using e2e::HelperSession;
using e2e::PeerBundle;
using e2e::ToolReply;


struct Tool {
    const char* name;
    const char* arguments;
};

// A mix in which apply_patch and set_control, whose loss leaves their
// outcome unknown, stand among calls that are merely lost.
const std::vector<Tool>& mixedTools() {
    static const std::vector<Tool> tools = {
        {"get_status", "{}"},
        {"apply_patch", e2e::applyPatchArguments},
        {"get_graph", "{}"},
        {"set_control", e2e::setControlArguments},
        {"list_devices", R"({"query":"two\nlines"})"},
    };
    return tools;
}

const Tool& toolOf(int id) { return mixedTools()[static_cast<std::size_t>(id) % mixedTools().size()]; }

std::string lossAnswerFor(const std::string& tool) {
    return tool == "apply_patch" || tool == "set_control" ? unknownAnswer : closedAnswer;
}

std::size_t countLinesStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    std::size_t count = 0;
    for (const std::string& line : lines) count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

// The lines of the peer log from the last connection on.
std::vector<std::string> lastConnection(const std::vector<std::string>& lines) {
    std::vector<std::string> connection;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "#accept") connection.assign(lines.begin() + static_cast<long>(i), lines.end());
    }
    return connection;
}

// Kills the peer that the test started, with no chance to say goodbye;
// stopPeer then reaps it.
void killPeer(PeerBundle& bundle) {
    ASSERT_GT(bundle.peerPid(), 0);
    kill(bundle.peerPid(), SIGKILL);
    bundle.stopPeer();
}

class Faults : public testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    }
};

TEST_F(Faults, AKilledApplicationFailsEachCallInFlightOnceAndARestartedOneIsGreetedAnew) {
    // The peer sends half of every answer line and never its end, so the
    // helper holds an unfinished line when the peer dies.
    auto bundle = bundleWithPeer("half");
    ASSERT_TRUE(bundle->startPeer());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());

    constexpr int calls = 40;
    const std::set<int> cancelled = {7, 23};
    std::string batch;
    for (int id = 1; id <= calls; ++id) batch += e2e::toolCallRequest(id, toolOf(id).name, toolOf(id).arguments) + "\n";
    for (int id : cancelled) batch += e2e::cancelNotification(id) + "\n";
    ASSERT_TRUE(session.process().write(batch));
    ASSERT_TRUE(kit::waitUntil(
        [&] {
            const std::vector<std::string> lines = bundle->peerLines();
            return countLinesStartingWith(lines, R"({"call":)") == calls &&
                   countLinesStartingWith(lines, R"({"cancel":)") == cancelled.size();
        },
        10));
    EXPECT_TRUE(session.process().quietFor(0.3)) << "half an answer completed a call";

    killPeer(*bundle);
    ReplyTally tally;
    for (std::size_t n = 0; n < calls - cancelled.size(); ++n) {
        const std::string line = session.nextLine();
        ASSERT_TRUE(tally.add(line)) << line;
    }
    EXPECT_TRUE(session.process().quietFor(0.5)) << "more replies than calls";
    for (int id = 1; id <= calls; ++id) {
        SCOPED_TRACE("request " + std::to_string(id) + ", " + toolOf(id).name);
        const std::string idText = std::to_string(id);
        if (cancelled.count(id) != 0) {
            EXPECT_EQ(tally.count(idText), 0) << "a cancelled call was answered";
            continue;
        }
        ASSERT_EQ(tally.count(idText), 1);
        const Json& result = tally.last(idText).get("result");
        EXPECT_EQ(result.get("structuredContent").dump(), lossAnswerFor(toolOf(id).name));
        EXPECT_EQ(result.get("isError").dump(), "true");
    }

    // A new application process, which begins by answering every call of
    // the old connection: none of those answers may complete anything.
    bundle->setScenario("stale " + std::to_string(calls));
    ASSERT_TRUE(bundle->startPeer());
    ASSERT_TRUE(session.call(calls + 1, "get_status"));
    const ToolReply reply = session.nextToolReply();
    EXPECT_EQ(reply.id.dump(), std::to_string(calls + 1));
    EXPECT_FALSE(reply.isError) << reply.line;
    EXPECT_EQ(reply.structured.get("tool").textOrEmpty(), "get_status") << reply.line;
    EXPECT_TRUE(session.process().quietFor(0.5)) << "a stale answer reached the client";

    const std::vector<std::string> connection = lastConnection(bundle->peerLines());
    ASSERT_GE(connection.size(), 3u);
    EXPECT_EQ(connection[1], R"({"hello":1})");
    EXPECT_EQ(connection[2].rfind(R"({"call":41,"tool":"get_status",)", 0), 0u) << connection[2];
    EXPECT_EQ(session.process().errorsSoFar(), "");
}

TEST_F(Faults, GarbageUnknownCallsAndAnswersSplitAtEveryByteCompleteEachCallOnce) {
    // Before each answer: lines that are not JSON, not objects, name no call
    // or a call never made, and a cut-off answer to the real call; then the
    // answer twice, one byte per send.
    PeerBundle bundle;
    bundle.setScenario("garbage split twice");
    ASSERT_TRUE(bundle.startPeer());
    HelperSession session(bundle);
    ASSERT_TRUE(session.initialize());

    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE(toolOf(id).name);
        ASSERT_TRUE(session.call(id, toolOf(id).name, toolOf(id).arguments));
        const ToolReply reply = session.nextToolReply(10);
        EXPECT_EQ(reply.id.dump(), std::to_string(id));
        EXPECT_FALSE(reply.isError) << reply.line;
        EXPECT_EQ(reply.structured.get("tool").textOrEmpty(), toolOf(id).name);
        EXPECT_EQ(reply.text, std::string("peer answered ") + toolOf(id).name + "\n" + reply.structured.dump());
        // The second copy, still arriving byte by byte, completes nothing.
        EXPECT_TRUE(session.process().quietFor(0.5)) << "an answer completed its call twice";
    }
    EXPECT_EQ(session.process().errorsSoFar(), "");
}

TEST_F(Faults, AClosedStandardOutputWithCallsInFlightEndsTheRunWithStatusZero) {
    struct Case {
        const char* name;
        const char* scenario;
        bool stopPeer;  // the application goes away instead of answering
    };
    const std::vector<Case> cases = {
        {"answers arrive after the reader left", "delay 400", false},
        {"the application is lost after the reader left", "silent", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerBundle bundle;
        bundle.setScenario(c.scenario);
        ASSERT_TRUE(bundle.startPeer());
        kit::ChildProcess helper(bundle.helperPath());
        ASSERT_TRUE(helper.writeLine(e2e::initializeRequest(0)));
        std::string line;
        ASSERT_TRUE(helper.readLine(line, 5));
        for (int id = 1; id <= 5; ++id) {
            ASSERT_TRUE(helper.writeLine(e2e::toolCallRequest(id, toolOf(id).name, toolOf(id).arguments)));
        }
        ASSERT_TRUE(
            kit::waitUntil([&] { return countLinesStartingWith(bundle.peerLines(), R"({"call":)") == 5; }, 5));
        helper.closeStdout();
        if (c.stopPeer) bundle.stopPeer();

        int status = -1;
        ASSERT_TRUE(helper.waitForExit(status, 3)) << "the helper hangs with nobody reading its replies";
        EXPECT_EQ(status, 0) << "128 + 13 would be death by SIGPIPE";
        expectNoSanitizerReport(helper.readAllErrors(1));
    }
}

TEST_F(Faults, TheRunEndsSoonAfterItsParentWentAwayWithCallsInFlight) {
    // Reaps the orphaned helper where the system allows it; elsewhere its
    // end is seen without its status.
    ChildSubreaper subreaper;
    PeerBundle bundle;
    bundle.setScenario("silent");
    ASSERT_TRUE(bundle.startPeer());
    kit::ChildProcess helper = kit::ChildProcess::withMiddleProcess(bundle.helperPath());
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(helper.writeLine(e2e::initializeRequest(0)));
    std::string line;
    ASSERT_TRUE(helper.readLine(line, 5));
    for (int id = 1; id <= 3; ++id) ASSERT_TRUE(helper.writeLine(e2e::toolCallRequest(id, "get_status")));
    ASSERT_TRUE(kit::waitUntil([&] { return countLinesStartingWith(bundle.peerLines(), R"({"call":)") == 3; }, 5));

    const double start = kit::secondsNow();
    helper.endMiddleProcess();
    int status = -1;
    ASSERT_TRUE(helper.waitForEnd(status, 3));
    EXPECT_LT(kit::secondsNow() - start, 2.0);
    if (subreaper.active()) {
        EXPECT_EQ(status, 0);
    }
    // Nobody is left to read replies: the calls in flight get none.
    EXPECT_EQ(helper.readAllOutput(1), "");
}

std::string toolsListRequests(int count) {
    std::string lists;
    for (int id = 1; id <= count; ++id) {
        lists += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" "\n";
    }
    return lists;
}

// What a host may leave a helper with at start, beside a plain start.
struct HostState {
    const char* name;
    kit::StartState state;
};

void PrintTo(const HostState& host, std::ostream* out) { *out << host.name; }

kit::StartState blocking(std::vector<int> signals) {
    kit::StartState state;
    state.blockedSignals = std::move(signals);
    return state;
}

kit::StartState ignoring(std::vector<int> signals) {
    kit::StartState state;
    state.ignoredSignals = std::move(signals);
    return state;
}

class FullOutputOfAHost : public Faults, public testing::WithParamInterface<HostState> {};

TEST_P(FullOutputOfAHost, TheRunEndsSoonAfterItsParentWentAway) {
    // The test holds the read end of the helper's standard output and never
    // reads it, as a process that inherited the pipe might: the replies of
    // a few tools/list fill the pipe, and the helper has to wait to write.
    // No signal the host blocked or ignored may stretch that wait.
    ChildSubreaper subreaper;
    PeerBundle bundle;
    kit::ChildProcess helper = kit::ChildProcess::withMiddleProcess(bundle.helperPath(), {}, GetParam().state);
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(helper.writeLine(e2e::initializeRequest(0)));
    std::string line;
    ASSERT_TRUE(helper.readLine(line, 5));
    ASSERT_TRUE(helper.write(toolsListRequests(40)));
    kit::sleepSeconds(0.5);

    const double start = kit::secondsNow();
    helper.endMiddleProcess();
    int status = -1;
    ASSERT_TRUE(helper.waitForEnd(status, 5)) << "the helper waits for ever on a reader that takes nothing";
    EXPECT_LT(kit::secondsNow() - start, 1.0);
    if (subreaper.active()) {
        EXPECT_EQ(status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FullOutputOfAHost,
    testing::Values(HostState{"Plain", {}}, HostState{"AlarmBlocked", blocking({SIGALRM})},
                    HostState{"AlarmIgnored", ignoring({SIGALRM})}),
    [](const testing::TestParamInfo<HostState>& info) { return info.param.name; });

TEST_F(Faults, AHostsTerminationEndsTheRunWhicheverSignalsItBlockedAtStart) {
    // The mask is inherited through exec: a host that blocks signals in the
    // thread that starts us would otherwise have its SIGTERM wait for ever.
    PeerBundle bundle;
    kit::ChildProcess helper(bundle.helperPath(), {}, kit::ChildProcess::Errors::Piped,
                             blocking({SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGPIPE, SIGCHLD}));
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(helper.writeLine(e2e::initializeRequest(0)));
    std::string line;
    ASSERT_TRUE(helper.readLine(line, 5));
    ASSERT_EQ(::kill(helper.pid(), SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(helper.waitForExit(status, 2)) << "SIGTERM stayed blocked";
    EXPECT_EQ(status, 128 + SIGTERM);
}

TEST_F(Faults, ANonBlockingStandardOutputLosesNoReply) {
    // The host left the pipe's open file description non-blocking, and
    // reads slowly: large replies keep meeting a full pipe, where a write
    // finds no room at all and says so.
    PeerBundle bundle;
    kit::StartState nonBlocking;
    nonBlocking.nonBlockingOutput = true;
    kit::ChildProcess helper(bundle.helperPath(), {}, kit::ChildProcess::Errors::Piped, nonBlocking);
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(helper.writeLine(e2e::initializeRequest(0)));
    std::string line;
    ASSERT_TRUE(helper.readLine(line, 5));
    constexpr int lists = 150;
    ASSERT_TRUE(helper.write(toolsListRequests(lists)));
    std::string firstResult;
    for (int id = 1; id <= lists; ++id) {
        if (id % 10 == 0) kit::sleepSeconds(0.02);
        ASSERT_TRUE(helper.readLine(line, 5)) << "reply " << id << " of " << lists << " never came";
        const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
        ASSERT_EQ(line.rfind(head, 0), 0u) << line.substr(0, 80);
        if (id == 1) firstResult = line.substr(head.size());
        ASSERT_TRUE(line.compare(head.size(), std::string::npos, firstResult) == 0) << "reply " << id << " differs";
    }
    ASSERT_GT(firstResult.size(), std::size_t{PIPE_BUF}) << "no reply took more than one write";
    EXPECT_EQ(helper.finish(5), 0);
    expectNoSanitizerReport(helper.readAllErrors(1));
}

// A helper connected to a peer that answers every call with a 20 MB
// padding, its first call answered (every first allocation made), and then
// limited to the address space it maps and `beyond` bytes more.
class MemoryLimits : public Faults {
protected:
    static constexpr std::size_t padding = 20000000;

    void SetUp() override {
        Faults::SetUp();
        if (IsSkipped()) return;
        KST_LINUX_ONLY("the address space of a running process is limited through prlimit");
        // AddressSanitizer keeps freed blocks in quarantine and maps its own
        // shadow, so an address-space limit says nothing of the program there.
        if (underAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's own mappings and quarantine";
    }

    void connectWithin(std::size_t beyond) {
        bundle_ = bundleWithPeer("big " + std::to_string(padding));
        ASSERT_TRUE(bundle_->startPeer());
        session_ = std::make_unique<HelperSession>(*bundle_);
        ASSERT_TRUE(session_->initialize());
        ASSERT_TRUE(session_->call(1, "get_status"));
        ASSERT_TRUE(session_->nextToolReply(20).parsed);
        const pid_t pid = session_->process().pid();
        const long mappedKiB = kit::memoryKiB(pid, "VmSize");
        ASSERT_GT(mappedKiB, 0);
        const std::size_t mapped = static_cast<std::size_t>(mappedKiB) * 1024;
#ifdef __linux__
        const rlimit limit{mapped + beyond, mapped + beyond};
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
#else
        (void)mapped;  // never reached: the fixture skips off Linux
        (void)beyond;
#endif
    }

    std::unique_ptr<PeerBundle> bundle_;
    std::unique_ptr<HelperSession> session_;
};

TEST_F(MemoryLimits, MemoryThatRunsOutAtStartEndsTheRunWithStatusOneAndNoAbort) {
    // Limits around the least the program needs to start (a little under
    // 4 MiB here): below it the dynamic loader gives up before the program
    // runs (status 127, its own message); above, the program serves. In
    // between, memory runs out somewhere in the start, down to where the
    // exception that reports it cannot be made.
    PeerBundle bundle;
    int endedForMemory = 0;
    for (std::size_t kib = 3584; kib <= 4608; kib += 32) {
        kit::StartState limited;
        limited.addressSpaceBytes = kib * 1024;
        kit::ChildProcess helper(bundle.helperPath(), {}, kit::ChildProcess::Errors::Piped, limited);
        ASSERT_TRUE(helper.started());
        helper.writeLine(e2e::initializeRequest(0));
        std::string reply;
        const bool served = helper.readLine(reply, 5);
        const int status = helper.finish(5);
        const std::string errors = helper.readAllErrors(1);
        SCOPED_TRACE(std::to_string(kib) + " KiB: status " + std::to_string(status) + ", errors [" + errors + "]");
        if (status == 127) continue;  // the loader's
        EXPECT_EQ(errors, "");
        if (served) {
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_EQ(status, 1);
            ++endedForMemory;
        }
    }
    EXPECT_GT(endedForMemory, 0) << "no limit fell within the start; the test shows nothing";
}

TEST_F(MemoryLimits, ALargeAnswerIsDeliveredWithLittleMoreMemoryThanItsLine) {
    // Room for the answer's line as it is gathered (its buffer doubles once
    // more on the way to 20 MB) and little beside: a reply held whole, at
    // twice the answer and more, would not fit.
    connectWithin(padding + (std::size_t{64} << 20));
    if (HasFatalFailure()) return;
    HelperSession& session = *session_;
    for (int id = 2; id <= 3; ++id) {
        ASSERT_TRUE(session.call(id, "get_graph"));
        const ToolReply reply = session.nextToolReply(30);
        ASSERT_TRUE(reply.parsed) << reply.line.substr(0, 200);
        EXPECT_EQ(reply.structured.get("padding").textOrEmpty().size(), padding);
        EXPECT_EQ(reply.text, "peer answered get_graph\n" + reply.structured.dump());
    }
    ASSERT_TRUE(session.send(e2e::pingRequest(9)));
    EXPECT_EQ(session.nextLine(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
}

TEST_F(MemoryLimits, AnAnswerLineTooLargeForTheMemoryLeftEndsTheConnectionAndNotTheHelper) {
    // The answer's line alone is more than the memory left: it cannot be
    // gathered, nor can the call it answers be known before its end.
    connectWithin(std::size_t{4} << 20);
    if (HasFatalFailure()) return;
    HelperSession& session = *session_;
    ASSERT_TRUE(session.call(2, "get_graph"));
    ASSERT_TRUE(session.call(3, "apply_patch", R"({"projectId":"prj-1","planId":"plan-1","expectedRevision":3,)"
                                                R"("requestId":"req-1"})"));
    std::map<int, std::string> codes;
    for (int n = 0; n < 2; ++n) {
        const ToolReply reply = session.nextToolReply(30);
        ASSERT_TRUE(reply.parsed) << reply.line.substr(0, 200);
        codes[static_cast<int>(reply.id.number())] = std::string(reply.structured.get("error").get("code").textOrEmpty());
    }
    EXPECT_EQ(codes[2], "APP_NOT_RUNNING");
    EXPECT_EQ(codes[3], "OUTCOME_UNKNOWN");
    ASSERT_TRUE(session.send(e2e::pingRequest(9)));
    EXPECT_EQ(session.nextLine(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
}

TEST_F(Faults, AnApplicationThatClosesWhileACallWaitsToBeSentIsSurvived) {
    // The peer never reads, so a call message larger than the socket's
    // buffer waits in the helper until the peer goes away; the helper
    // answers on meanwhile.
    auto bundle = bundleWithPeer("deaf");
    ASSERT_TRUE(bundle->startPeer());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());

    const std::string bigNode(255000, 'x');
    const std::string arguments =
        R"({"projectId":"prj-1","node":")" + bigNode + R"(","parameter":"level","value":-12,"requestId":"req-9"})";
    ASSERT_TRUE(session.call(1, "set_control", arguments));
    ASSERT_TRUE(session.send(e2e::pingRequest(2)));
    EXPECT_EQ(session.nextLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})") << "the waiting send held the helper";
    ASSERT_TRUE(session.process().quietFor(0.5)) << "the call did not wait; the test shows nothing";

    killPeer(*bundle);
    EXPECT_EQ(e2e::readToolReply(session.nextLine()).structured.dump(), unknownAnswer);

    // Still serving, and the next call finds the application away.
    ASSERT_TRUE(session.send(e2e::pingRequest(3)));
    EXPECT_EQ(session.nextLine(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
    EXPECT_EQ(session.process().errorsSoFar(), "");
}


// An application that reads slowly but steadily, at the least rate that
// counts as progress, is never taken for a wedged one: calls larger than the
// socket holds wait in the helper for far longer than the stall time, and
// the connection stays, where a look at whether a send takes bytes alone
// would see nothing for many seconds.
TEST_F(Faults, AnApplicationThatReadsEightKibibytesASecondIsKept) {
    auto bundle = bundleWithPeer("read-rate " + std::to_string(limits::progressBytesPerSecond) + " silent");
    ASSERT_TRUE(bundle->startPeer());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());

    // More than the socket's buffer and all the peer reads in the time.
    const std::string arguments = R"({"projectId":"prj-1","node":")" + std::string(200000, 'x') +
                                  R"(","parameter":"level","value":-12,"requestId":"req-9"})";
    for (int id = 1; id <= 3; ++id) ASSERT_TRUE(session.call(id, "set_control", arguments));
    ASSERT_TRUE(session.send(e2e::pingRequest(9)));
    EXPECT_EQ(session.nextLine(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
    EXPECT_TRUE(session.process().quietFor(2 * limits::stalledSendSeconds + 1))
        << "the slowly reading application was dropped";

    // Still the same connection: the peer was greeted once.
    ASSERT_TRUE(session.send(e2e::pingRequest(10)));
    EXPECT_EQ(session.nextLine(), R"({"jsonrpc":"2.0","id":10,"result":{}})");
    const std::vector<std::string> lines = bundle->peerLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "#accept"), 1);
}

// An application that reads steadily but slower than the calls come is
// handed no more than it reads: the helper takes its input as the
// application takes the calls, where taking it at once would pile more up
// for the application than the cap allows and end a healthy connection.
TEST_F(Faults, AnApplicationThatReadsSlowerThanTheCallsComeIsHandedOnlyWhatItReads) {
    constexpr long rate = 8 << 20;  // bytes a second
    auto bundle = bundleWithPeer("read-rate " + std::to_string(rate) + " silent");
    ASSERT_TRUE(bundle->startPeer());
    HelperSession session(*bundle);
    ASSERT_TRUE(session.initialize());

    const std::string arguments = R"({"projectId":"prj-1","node":")" + std::string(255 * 1024, 'x') +
                                  R"(","parameter":"level","value":-12,"requestId":"req-9"})";
    constexpr int calls = 140;  // some 35 MiB, twice the cap
    std::string requests;
    for (int id = 1; id <= calls; ++id) requests += e2e::toolCallRequest(id, "set_control", arguments) + "\n";
    ASSERT_GT(requests.size(), 2 * limits::outgoingBufferMaxBytes);
    ASSERT_TRUE(session.process().write(requests, 10));
    ASSERT_TRUE(session.send(e2e::pingRequest(999)));
    // No call is lost as closed: the ping is the first reply, once the
    // helper has taken every line before it.
    EXPECT_EQ(session.nextLine(10), R"({"jsonrpc":"2.0","id":999,"result":{}})");
    const auto callsRead = [&] {
        int count = 0;
        for (const std::string& line : bundle->peerLines()) count += line.rfind(R"({"call":)", 0) == 0 ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(kit::waitUntil([&] { return callsRead() == calls; }, 10)) << callsRead() << " calls reached it";
    const std::vector<std::string> lines = bundle->peerLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "#accept"), 1);
}

}  // namespace
}  // namespace kst::reliability
