// A helper started with one of its standard streams closed behaves as one
// started with that stream on /dev/null. Otherwise the closed number would go
// to the application socket when it connects: replies or refusal lines would
// travel to the process at the socket, and its lines would be read as
// requests.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "code_signing.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "reliability_support.h"
#include "socket_folder.h"
#include "temp_bundle.h"
#include "waiting.h"

namespace kst::reliability {
namespace {

using kit::ChildProcess;
using e2e::PeerBundle;

// What the outside world sees of one run.
struct Outcome {
    int status = -1;
    std::string output;  // standard output, where the test holds it
    std::string errors;  // standard error, likewise
    std::size_t callsForwarded = 0;
    std::vector<std::string> impostorHeard;  // beyond its connections opening and closing
    std::vector<std::string> peerHeardBeyondItsProtocol;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "status " << outcome.status << ", output [" << outcome.output << "], errors [" << outcome.errors
         << "], " << outcome.callsForwarded << " calls forwarded";
    for (const std::string& line : outcome.impostorHeard) *out << ", the impostor heard [" << line << "]";
    for (const std::string& line : outcome.peerHeardBeyondItsProtocol) *out << ", the peer heard [" << line << "]";
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isConnectionMark(const std::string& line) { return line == "#accept" || line == "#eof"; }

// The helper, started with `redirection` applied to it by a shell that then
// execs it in place, meets first an impostor (a copy of the application run
// from elsewhere as another program, which is refused with a line on standard error) and then the
// genuine application, with a call for each.
Outcome runWith(int descriptor, const std::string& redirection) {
    Outcome outcome;
    PeerBundle bundle;
    bundle.setPreferences(true, false);
    bundle.setScenario("echo");
    const std::string copy = bundle.root() + "/elsewhere/Kestrum";
    EXPECT_TRUE(kit::copyExecutable(bundle.appPath(), copy));
    EXPECT_TRUE(kit::makeAnotherProgram(copy, "test.kestrum.impostor"));
    auto impostor = std::make_unique<kit::ChildProcess>(
        copy, std::vector<std::string>{"--bundle", bundle.bundlePath(), "--name", "copy", "echo"});
    EXPECT_TRUE(kit::waitUntil([&] { return bundle.listeningPeerPid("copy") == impostor->pid(); }, 5));

    kit::ChildProcess helper("/bin/sh", {"-c", "exec \"$0\" " + redirection, bundle.helperPath()});
    EXPECT_TRUE(helper.started());
    std::vector<std::string> replies;
    auto readReply = [&] {
        std::string line;
        if (helper.readLine(line, 5)) replies.push_back(line);
    };
    if (descriptor != 0) {
        EXPECT_TRUE(helper.writeLine(e2e::initializeRequest(0)));
        EXPECT_TRUE(helper.writeLine(e2e::toolCallRequest(1, "get_status")));
        EXPECT_TRUE(bundle.waitForPeerLine("#eof", 5, "copy")) << "the impostor was not refused";
        impostor.reset();
        EXPECT_TRUE(bundle.startPeer());
        if (descriptor != 1) {
            readReply();
            readReply();
        }
        EXPECT_TRUE(helper.writeLine(e2e::toolCallRequest(2, "get_status")));
        if (descriptor != 1) {
            readReply();
        } else {
            // Its reply goes nowhere the test can see; two heart-beats after
            // the call show that the helper went on past the answer.
            EXPECT_TRUE(kit::waitUntil(
                [&] {
                    int beatsAfterCall = -1;
                    for (const std::string& line : bundle.peerLines()) {
                        if (startsWith(line, "{\"call\":")) beatsAfterCall = 0;
                        if (beatsAfterCall >= 0 && startsWith(line, "{\"beat\"")) ++beatsAfterCall;
                    }
                    return beatsAfterCall >= 2;
                },
                5));
        }
        helper.closeStdin();
    }
    EXPECT_TRUE(helper.waitForExit(outcome.status, 5));
    for (const std::string& reply : replies) outcome.output += reply + "\n";
    outcome.output += helper.readAllOutput(1);
    outcome.errors = helper.readAllErrors(1);
    expectNoSanitizerReport(outcome.errors);

    for (const std::string& line : bundle.peerLines("copy")) {
        if (!isConnectionMark(line)) outcome.impostorHeard.push_back(line);
    }
    for (const std::string& line : bundle.peerLines()) {
        if (startsWith(line, "{\"call\":")) {
            ++outcome.callsForwarded;
        } else if (!isConnectionMark(line) && !startsWith(line, "{\"hello\":") && !startsWith(line, "{\"beat\"")) {
            outcome.peerHeardBeyondItsProtocol.push_back(line);
        }
    }
    return outcome;
}

struct ClosedStream {
    const char* name;
    int descriptor;
    const char* closed;
    const char* onNull;
};

void PrintTo(const ClosedStream& stream, std::ostream* out) { *out << stream.closed; }

class ClosedStreams : public testing::TestWithParam<ClosedStream> {
protected:
    void SetUp() override {
        std::string whyNot;
        if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    }
};

TEST_P(ClosedStreams, AClosedStandardStreamIsAsIfOnDevNullAndTheSocketNeverTakesItsPlace) {
    const ClosedStream& stream = GetParam();
    const Outcome closed = runWith(stream.descriptor, stream.closed);
    const Outcome onNull = runWith(stream.descriptor, stream.onNull);
    EXPECT_EQ(closed, onNull);
    EXPECT_EQ(closed.status, 0);
    EXPECT_TRUE(closed.impostorHeard.empty());
    EXPECT_TRUE(closed.peerHeardBeyondItsProtocol.empty());
    // Without input there is nothing to forward; with it, the genuine
    // application gets the one call made while it listened.
    EXPECT_EQ(closed.callsForwarded, stream.descriptor == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(EachStream, ClosedStreams,
                         testing::Values(ClosedStream{"Input", 0, "<&-", "</dev/null"},
                                         ClosedStream{"Output", 1, ">&-", ">/dev/null"},
                                         ClosedStream{"Errors", 2, "2>&-", "2>/dev/null"}),
                         [](const testing::TestParamInfo<ClosedStream>& info) { return info.param.name; });

}  // namespace
}  // namespace kst::reliability
