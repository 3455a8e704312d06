// PeerBundle: the bundle of the end-to-end and reliability tests, a
// kit::TempBundle whose application is the built test peer unless a test
// installs another one itself.
#pragma once

#include <string>

#include "temp_bundle.h"

namespace kst::e2e {

// Where the build put kestrum-test-peer.
std::string builtPeerPath();

class PeerBundle : public kit::TempBundle {
public:
    struct Options : kit::TempBundle::Options {
        bool installPeer = true;  // put the test peer in as the application
    };

    PeerBundle() : PeerBundle(Options{}) {}
    explicit PeerBundle(const Options& options);
};

}  // namespace kst::e2e
