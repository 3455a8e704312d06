// The order of the peer checks and their reasons, over a scripted check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bridge/verify_peer.h"

namespace kst {
namespace {

// Fails at step `failAt` (1 to 5; 0: none) and records the steps it ran.
struct ScriptedCheck {
    int failAt = 0;
    // Defaults to the user running the test, so a script that changes nothing passes the user
    // check.
    uid_t peerUid = ::geteuid();
    std::vector<int> steps;
    std::string bundleSeen;

    // Records before it decides, so the failing step is in the list too: failAt 3 leaves {1, 2,
    // 3}.
    bool step(int number) {
        steps.push_back(number);
        return number != failAt;
    }
    // Hands out the uid even when the step fails; a refusal for a foreign uid has to come from
    // runPeerChecks itself.
    bool readPeerUser(uid_t& uid) {
        uid = peerUid;
        return step(1);
    }
    bool readPeerToken() { return step(2); }
    bool findPeerCode() { return step(3); }
    bool readOwnRequirement(const std::string& bundlePath) {
        bundleSeen = bundlePath;
        return step(4);
    }
    bool peerSatisfiesRequirement() { return step(5); }
};

TEST(PeerCheckOrder, TheFirstFailingStepDecidesAndNothingAfterItRuns) {
    struct Case {
        int failAt;
        uid_t peerUid;
        const char* reason;
        std::vector<int> steps;
    };
    // Step 1 is refused in two ways with one reason: the read fails, or it succeeds with a uid
    // other than our own.
    const std::vector<Case> cases = {
        {1, ::geteuid(), "another user", {1}},
        {0, ::geteuid() + 1, "another user", {1}},
        {2, ::geteuid(), "no token", {1, 2}},
        {3, ::geteuid(), "the process is not known", {1, 2, 3}},
        {4, ::geteuid(), "the own program has no signature", {1, 2, 3, 4}},
        {5, ::geteuid(), "another program", {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScriptedCheck check;
        check.failAt = c.failAt;
        check.peerUid = c.peerUid;
        // Not empty, so the comparison shows that a failure replaces the text rather than
        // appending to it.
        std::string reason = "earlier text";
        EXPECT_FALSE(runPeerChecks(check, "/Applications/Kestrum.app", reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(check.steps, c.steps);
    }
}

TEST(PeerCheckOrder, SuccessRunsAllStepsAndKeepsTheReason) {
    ScriptedCheck check;
    std::string reason = "earlier text";
    EXPECT_TRUE(runPeerChecks(check, "/Applications/Kestrum.app", reason));
    EXPECT_EQ(reason, "earlier text");
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(check.steps, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(check.bundleSeen, "/Applications/Kestrum.app");
}

}  // namespace
}  // namespace kst
