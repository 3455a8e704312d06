// The helper against the real stand-in application, with clients that
// pipeline, read slowly or go away, and an application that stops or dies.
// Neither side may wedge the other: every request is answered exactly once,
// and the helper keeps to its own exit rules whatever the application does.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wire/limits.h"
#include "child_process.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "reliability_support.h"
#include "standin_support.h"
#include "socket_folder.h"
#include "waiting.h"

namespace kst::reliability {
namespace {

using kit::ChildProcess;
using e2e::HelperSession;
using e2e::ToolReply;


class RealApplication : public testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    }
};

// The stand-in listening in a bundle of its own, and a helper of that bundle
// past its initialize. Members end in reverse: the helper, then the stand-in,
// then the bundle.
struct StandinAndHelper {
    std::unique_ptr<e2e::PeerBundle> bundle = bundleWithStandin();
    kit::ChildProcess standin = startStandin(*bundle);
    HelperSession session{*bundle};

    bool started() { return standin.started() && session.initialize(); }
};

std::string calls(const std::string& tool, int count) {
    std::string requests;
    for (int id = 1; id <= count; ++id) requests += e2e::toolCallRequest(id, tool) + "\n";
    return requests;
}

// Every id from 1 to `count` answered exactly once; the tally of the lines.
ReplyTally expectEachAnsweredOnce(const std::vector<std::string>& lines, int count) {
    ReplyTally tally;
    for (const std::string& line : lines) EXPECT_TRUE(tally.add(line)) << line;
    EXPECT_TRUE(tally.duplicates().empty()) << tally.duplicates().size() << " ids answered twice";
    EXPECT_EQ(tally.distinctIds(), static_cast<std::size_t>(count));
    for (int id = 1; id <= count; ++id) {
        if (tally.count(std::to_string(id)) != 1) {
            ADD_FAILURE() << "request " << id << " answered " << tally.count(std::to_string(id)) << " times";
            break;
        }
    }
    return tally;
}

std::size_t countSuccesses(const ReplyTally& tally, int count) {
    std::size_t ok = 0;
    for (int id = 1; id <= count; ++id) {
        ok += tally.count(std::to_string(id)) == 1 &&
                      tally.last(std::to_string(id)).get("result").get("isError").dump() == "false"
                  ? 1
                  : 0;
    }
    return ok;
}

TEST_F(RealApplication, PipelinedBurstsAreAnsweredOnceEach) {
    struct Burst {
        const char* tool;
        int count;
    };
    // Both once locked the helper and the application up for good: the
    // application stopped reading once 8 MiB of answers waited, while the
    // helper sat in a send to it.
    for (const Burst burst : {Burst{"get_graph", 2000}, Burst{"get_status", 50000}}) {
        SCOPED_TRACE(burst.tool);
        StandinAndHelper run;
        ASSERT_TRUE(run.started());

        const auto lines = pipeline(run.session.process(), calls(burst.tool, burst.count), burst.count, 20);
        const ReplyTally tally = expectEachAnsweredOnce(lines, burst.count);
        EXPECT_EQ(countSuccesses(tally, burst.count), static_cast<std::size_t>(burst.count));
        EXPECT_TRUE(run.session.process().quietFor(0.5)) << "more replies than requests";
    }
}

TEST_F(RealApplication, AReaderThatStopsForTenSecondsGetsEverythingAfterwards) {
    StandinAndHelper run;
    ASSERT_TRUE(run.started());

    // While the reader pauses, the helper is blocked writing its standard
    // output and the application's answers pile up behind it.
    constexpr int count = 5000;
    const auto lines = pipeline(run.session.process(), calls("get_graph", count), count, 20,
                                [](std::size_t replies) {
                                    if (replies == 1) kit::sleepSeconds(10);
                                });
    const ReplyTally tally = expectEachAnsweredOnce(lines, count);
    EXPECT_EQ(countSuccesses(tally, count), static_cast<std::size_t>(count));
}

// The application stopped (a hang, a debugger): calls wait for it in the
// helper, which still answers what it can answer itself. Each call is
// answered exactly once: by the application once it resumes within the stall
// bound, or as closed once the bound has passed. Calls that wait in the
// helper below its high-water mark leave the ping behind them free; past the
// mark the helper takes no input, so the rest (the ping too) waits in the
// pipe until the stall bound ends the connection, and then goes on.
TEST_F(RealApplication, AStoppedApplicationNeverHoldsTheHelperAndEveryCallIsAnsweredOnce) {
    struct Case {
        int count;
        bool resumesInTime;
    };
    for (const Case c : {Case{3000, true}, Case{30000, false}}) {
        SCOPED_TRACE(std::to_string(c.count) + (c.resumesInTime ? ", resumed in time" : ", resumed too late"));
        StandinAndHelper run;
        ASSERT_TRUE(run.started());
        kit::ChildProcess& helper = run.session.process();
        std::string line;
        ASSERT_TRUE(helper.writeLine(e2e::toolCallRequest(1, "get_status")));
        ASSERT_TRUE(helper.readLine(line, 5));
        ASSERT_FALSE(e2e::readToolReply(line).isError) << line;

        ASSERT_EQ(kill(run.standin.pid(), SIGSTOP), 0);
        const double stoppedAt = kit::secondsNow();
        std::string requests;
        for (int id = 2; id < c.count + 2; ++id) requests += e2e::toolCallRequest(id, "get_status") + "\n";
        const std::string ping = e2e::pingRequest(c.count + 2);
        // The few calls stay below the marks; the many pass the high one.
        if (c.resumesInTime) {
            ASSERT_LT(requests.size(), limits::outgoingLowWaterBytes);
        } else {
            ASSERT_GT(requests.size(), limits::outgoingHighWaterBytes);
        }
        requests += ping + "\n";
        double written = 0;
        std::thread writer([&] {
            if (helper.write(requests, 2 * limits::stalledSendSeconds)) written = kit::secondsNow();
        });

        const std::string pong = R"({"jsonrpc":"2.0","id":)" + std::to_string(c.count + 2) + R"(,"result":{}})";
        ReplyTally tally;
        std::size_t answered = 0;
        if (c.resumesInTime) {
            ASSERT_TRUE(helper.readLine(line, 5));
            const double pinged = kit::secondsNow();
            writer.join();
            ASSERT_GT(written, 0) << "the helper stopped reading its input";
            EXPECT_EQ(line, pong);
            EXPECT_LT(pinged - written, 1.0) << "the ping waited for the stopped application";
            ASSERT_LT(kit::secondsNow() - stoppedAt, limits::stalledSendSeconds - 1) << "too slow to show the case";
            kill(run.standin.pid(), SIGCONT);
        }
        std::vector<std::string> lines;
        const int expected = c.resumesInTime ? c.count : c.count + 1;
        for (int n = 0; n < expected && helper.readLine(line, limits::stalledSendSeconds + 5); ++n) {
            lines.push_back(line);
        }
        if (!c.resumesInTime) {
            writer.join();
            EXPECT_GT(written, 0) << "the helper never took its input again";
            kill(run.standin.pid(), SIGCONT);
        }
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(expected));
        for (const std::string& reply : lines) ASSERT_TRUE(tally.add(reply)) << reply;
        EXPECT_TRUE(tally.duplicates().empty());
        EXPECT_EQ(tally.distinctIds(), static_cast<std::size_t>(expected));
        if (!c.resumesInTime) {
            EXPECT_EQ(tally.last(std::to_string(c.count + 2)).dump(), pong);
        }
        for (int id = 2; id < c.count + 2; ++id) {
            const Json& result = tally.last(std::to_string(id)).get("result");
            if (result.get("isError").dump() == "false") {
                ++answered;
            } else {
                ASSERT_EQ(result.get("structuredContent").dump(), closedAnswer) << id;
            }
        }
        EXPECT_EQ(answered, c.resumesInTime ? static_cast<std::size_t>(c.count) : 0u);
        EXPECT_TRUE(helper.quietFor(1)) << "a call was answered twice";
    }
}

// However the application is stopped and whatever waits for it, the helper
// ends within a second of its input closing or of its parent's death.
TEST_F(RealApplication, AStoppedApplicationNeverKeepsTheHelperAlive) {
    enum class End { InputClosed, ParentGone };
    for (const End end : {End::InputClosed, End::ParentGone}) {
        SCOPED_TRACE(end == End::InputClosed ? "input closed" : "parent gone");
        ChildSubreaper subreaper;
        if (end == End::ParentGone && !subreaper.active()) GTEST_SKIP() << "cannot become a child subreaper";
        auto bundle = bundleWithStandin();
        kit::ChildProcess standin = startStandin(*bundle);
        ASSERT_TRUE(standin.started());
        kit::ChildProcess helper = end == End::ParentGone ? kit::ChildProcess::withMiddleProcess(bundle->helperPath())
                                                     : kit::ChildProcess(bundle->helperPath());
        ASSERT_TRUE(helper.started());
        std::string line;
        ASSERT_TRUE(helper.writeLine(e2e::initializeRequest(0)));
        ASSERT_TRUE(helper.readLine(line, 5));
        ASSERT_TRUE(helper.writeLine(e2e::toolCallRequest(1, "get_status")));
        ASSERT_TRUE(helper.readLine(line, 5));
        ASSERT_FALSE(e2e::readToolReply(line).isError) << line;

        // Calls larger than the socket holds wait in the helper for the
        // stopped application; the ping behind them does not.
        ASSERT_EQ(kill(standin.pid(), SIGSTOP), 0);
        const std::string arguments = R"({"projectId":"prj-1","node":")" + std::string(255000, 'x') +
                                      R"(","parameter":"level","value":-12,"requestId":"req-9"})";
        for (int id = 2; id < 6; ++id) ASSERT_TRUE(helper.writeLine(e2e::toolCallRequest(id, "set_control", arguments)));
        ASSERT_TRUE(helper.writeLine(e2e::pingRequest(9)));
        ASSERT_TRUE(helper.readLine(line, 1));
        EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":9,"result":{}})");

        const double ended = kit::secondsNow();
        if (end == End::InputClosed) {
            helper.closeStdin();
        } else {
            helper.endMiddleProcess();
        }
        int status = -1;
        ASSERT_TRUE(helper.waitForExit(status, 3)) << "the helper outlived its client";
        EXPECT_LT(kit::secondsNow() - ended, 1.0);
        EXPECT_EQ(status, 0);
        expectNoSanitizerReport(helper.readAllErrors(1));
        kill(standin.pid(), SIGCONT);
    }
}

// Large calls sent at once, far more than the application can take in a
// moment: the helper takes its input no faster than the application reads
// (the client's pipe waits meanwhile), so the application answers every one
// of them (a project that is not open: its answers are small, so that only
// the way in is under test) and none is lost as closed.
TEST_F(RealApplication, TwoThousandLargeCallsSentAtOnceAreEachAnsweredByTheApplication) {
    StandinAndHelper run;
    ASSERT_TRUE(run.started());

    constexpr int count = 2000;
    const std::string arguments = R"({"projectId":"prj-1","node":")" + std::string(255 * 1024, 'x') +
                                  R"(","parameter":"level","value":-12,"requestId":"req-1"})";
    std::string requests;
    for (int id = 1; id <= count; ++id) requests += e2e::toolCallRequest(id, "set_control", arguments) + "\n";
    ASSERT_LE(requests.size() / count, limits::maxLineBytes);

    const auto lines = pipeline(run.session.process(), requests, count, 20);
    const ReplyTally tally = expectEachAnsweredOnce(lines, count);
    for (int id = 1; id <= count; ++id) {
        const std::string answer = tally.last(std::to_string(id)).get("result").get("structuredContent").dump();
        ASSERT_NE(answer, closedAnswer) << id;
        ASSERT_NE(answer, unknownAnswer) << id;
    }
}

// The helper itself stopped and resumed again and again (a debugger, a
// cgroup freezer) while it sends large calls: a send cut short by a stop is
// ordinary, and the healthy connection stays; every call gets the
// application's own answer. Rounds of calls go on until enough stops have
// fallen while the helper had calls to send, however fast it sends them.
TEST_F(RealApplication, StopsOfTheHelperWhileItSendsNeverEndAHealthyConnection) {
    StandinAndHelper run;
    ASSERT_TRUE(run.started());
    kit::ChildProcess& helper = run.session.process();

    constexpr int perRound = 40;
    constexpr int enoughStops = 100;
    constexpr int mostRounds = 50;
    const std::string arguments = R"({"projectId":"prj-1","node":")" + std::string(255000, 'x') +
                                  R"(","parameter":"level","value":-12,"requestId":"req-1"})";
    int stops = 0;
    int rounds = 0;
    for (; stops < enoughStops && rounds < mostRounds; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds + 1));
        const int first = rounds * perRound + 1;
        std::string requests;
        for (int id = first; id < first + perRound; ++id) {
            requests += e2e::toolCallRequest(id, "set_control", arguments) + "\n";
        }

        std::atomic<bool> sending{true};
        std::atomic<int> roundStops{0};
        std::thread stopper([&] {
            while (sending) {
                kill(helper.pid(), SIGSTOP);
                kit::sleepSeconds(0.0005);
                kill(helper.pid(), SIGCONT);
                ++roundStops;
                kit::sleepSeconds(0.0005);
            }
        });
        const auto lines = pipeline(helper, requests, perRound, 20);
        sending = false;
        stopper.join();
        kill(helper.pid(), SIGCONT);
        stops += roundStops;

        ReplyTally tally;
        for (const std::string& line : lines) ASSERT_TRUE(tally.add(line)) << line;
        ASSERT_TRUE(tally.duplicates().empty());
        ASSERT_EQ(tally.distinctIds(), static_cast<std::size_t>(perRound));
        for (int id = first; id < first + perRound; ++id) {
            ASSERT_EQ(tally.count(std::to_string(id)), 1) << id;
            const std::string answer = tally.last(std::to_string(id)).get("result").get("structuredContent").dump();
            ASSERT_NE(answer, closedAnswer) << id;
            ASSERT_NE(answer, unknownAnswer) << id;
        }
    }
    EXPECT_GE(stops, enoughStops) << "only " << stops << " stops in " << rounds << " rounds";
}

TEST_F(RealApplication, AKilledApplicationWithTenThousandCallsInFlightAnswersEachOnceAndNothingAfter) {
    StandinAndHelper run;
    ASSERT_TRUE(run.started());

    constexpr int count = 10000;
    const auto lines = pipeline(run.session.process(), calls("get_graph", count), count, 20, [&](std::size_t replies) {
        if (replies == 500) kill(run.standin.pid(), SIGKILL);
    });
    const ReplyTally tally = expectEachAnsweredOnce(lines, count);
    EXPECT_TRUE(run.session.process().quietFor(1)) << "a reply after every request was answered";

    // Answered by the application before it died, failed as in flight when
    // it died, or refused afterwards: nothing else.
    std::size_t closed = 0;
    for (int id = 1; id <= count; ++id) {
        const Json& result = tally.last(std::to_string(id)).get("result");
        if (result.get("isError").dump() == "false") continue;
        const std::string answer = result.get("structuredContent").dump();
        closed += answer == closedAnswer ? 1 : 0;
        ASSERT_TRUE(answer == closedAnswer || answer == notRunningAnswer) << id << ": " << answer;
    }
    EXPECT_GT(closed, 0u) << "no call was in flight when the application died; the test shows little";
}

}  // namespace
}  // namespace kst::reliability
