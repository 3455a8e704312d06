// PeerTest: a fixture for tests that need the application side: a fresh
// PeerBundle whose peer is started with a given scenario, and a running
// helper of that bundle. Skips when the real socket folder is not usable.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mcp_session.h"
#include "peer_bundle.h"
#include "socket_folder.h"

namespace kst::e2e {

class PeerTest : public testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        if (!kit::ensureSocketFolder(whyNot)) GTEST_SKIP() << whyNot;
        bundle = std::make_unique<PeerBundle>();
    }

    // Starts the peer with `scenario`, then the helper, and initialises it.
    void startBoth(const std::string& scenario) {
        bundle->setScenario(scenario);
        ASSERT_TRUE(bundle->startPeer()) << "the peer did not come up";
        startHelper();
    }

    void startHelper() {
        session = std::make_unique<HelperSession>(*bundle);
        ASSERT_TRUE(session->initialize());
    }

    // The calls the peer received, in order.
    std::vector<std::string> receivedCalls() const {
        std::vector<std::string> calls;
        for (const std::string& line : bundle->peerLines()) {
            if (line.rfind("{\"call\":", 0) == 0) calls.push_back(line);
        }
        return calls;
    }

    std::unique_ptr<PeerBundle> bundle;
    std::unique_ptr<HelperSession> session;
};

}  // namespace kst::e2e
