// Linux only (built on Linux alone): reads the launched application's signal state from /proc.
// The application starts as the system would start it afresh, whatever the
// helper was started with: no signal ignored, none blocked.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <string>

#include "mcp_session.h"
#include "peer_bundle.h"
#include "reliability_support.h"
#include "socket_folder.h"
#include "waiting.h"

namespace kst::reliability {
namespace {

using e2e::HelperSession;
using e2e::PeerBundle;

// The test process ignores SIGHUP and blocks SIGUSR1 while it lives, as an
// assistant's app might when it starts the helper.
class HangUpIgnoredAndUser1Blocked {
public:
    HangUpIgnoredAndUser1Blocked() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGHUP, &ignore, &previousHangUp_);
        sigset_t user1;
        sigemptyset(&user1);
        sigaddset(&user1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &user1, &previousMask_);
    }
    ~HangUpIgnoredAndUser1Blocked() {
        sigaction(SIGHUP, &previousHangUp_, nullptr);
        sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
    }

private:
    struct sigaction previousHangUp_ {};
    sigset_t previousMask_{};
};

// The "SigIgn" and "SigBlk" masks of /proc/<pid>/status.
std::map<std::string, unsigned long long> signalMasks(pid_t pid) {
    std::map<std::string, unsigned long long> masks;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        for (const char* name : {"SigIgn", "SigBlk"}) {
            const std::string label = std::string(name) + ":";
            if (line.rfind(label, 0) == 0) masks[name] = std::stoull(line.substr(label.size()), nullptr, 16);
        }
    }
    return masks;
}

constexpr unsigned long long bitOf(int signal) { return 1ull << (signal - 1); }

// Every signal a program may use: the classic ones and the real-time range.
// The few between them are the C library's own, which it keeps for itself
// in every process (its spawn leaves them ignored in a child, and no program
// can ask for them).
unsigned long long usableSignals() {
    unsigned long long mask = 0;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal < 32 || signal >= SIGRTMIN) mask |= bitOf(signal);
    }
    return mask;
}

TEST(LaunchedSignals, TheLaunchedApplicationIgnoresNoSignalAndBlocksNone) {
    std::string whyNot;
    if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
    PeerBundle::Options options;
    options.installPeer = false;
    PeerBundle bundle(options);
    // An application that only records its process id and then becomes
    // sleep, which leaves its signal state as it found it (so does the shell
    // for a script); it never listens, so the call stays queued.
    ASSERT_TRUE(writeScript(bundle.appPath(), "echo $$ >> '" + bundle.resourcesPath() +
                                                  "/peer-starts'\nexec /bin/sleep 60"));
    const std::string sleepProgram = "/bin/sleep";
    struct EndLaunched {
        const PeerBundle& bundle;
        const std::string& executable;
        ~EndLaunched() { endProcessesRunning(bundle, executable); }
    } endLaunched{bundle, sleepProgram};
    bundle.setPreferences(true, true);

    std::unique_ptr<HelperSession> session;
    {
        HangUpIgnoredAndUser1Blocked startedThus;
        session = std::make_unique<HelperSession>(bundle);
    }
    ASSERT_TRUE(session->initialize());
    const std::map<std::string, unsigned long long> helper = signalMasks(session->process().pid());
    ASSERT_NE(helper.at("SigIgn") & bitOf(SIGHUP), 0u) << "the helper was not started with SIGHUP ignored";
    // What the host blocked, the helper lets through from its start on.
    EXPECT_EQ(helper.at("SigBlk") & usableSignals(), 0u) << "the helper kept the mask it was started with";

    ASSERT_TRUE(session->call(1, "get_status"));
    ASSERT_TRUE(kit::waitUntil([&] { return !bundle.peerStarts().empty(); }, 5)) << "nothing was launched";
    const pid_t launched = bundle.peerStarts()[0];
    std::map<std::string, unsigned long long> application;
    // Read once it runs sleep, past the shell.
    ASSERT_TRUE(kit::waitUntil(
        [&] {
            std::ifstream name("/proc/" + std::to_string(launched) + "/comm");
            std::string comm;
            std::getline(name, comm);
            if (comm != "sleep") return false;
            application = signalMasks(launched);
            return application.size() == 2;
        },
        5));
    const unsigned long long ignored = application.at("SigIgn") & usableSignals();
    const unsigned long long blocked = application.at("SigBlk") & usableSignals();
    EXPECT_EQ(ignored, 0u) << "SIGHUP ignored: " << ((ignored & bitOf(SIGHUP)) != 0)
                           << ", SIGPIPE: " << ((ignored & bitOf(SIGPIPE)) != 0)
                           << ", SIGCHLD: " << ((ignored & bitOf(SIGCHLD)) != 0);
    EXPECT_EQ(blocked, 0u) << "SIGUSR1 blocked: " << ((blocked & bitOf(SIGUSR1)) != 0);
}

}  // namespace
}  // namespace kst::reliability

