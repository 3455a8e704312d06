// Bundles with the real stand-in application, which plays Kestrum on Linux
// only: for the tests and the soak that drive the helper against it.
#pragma once

#include <memory>

#include "child_process.h"
#include "peer_bundle.h"

namespace kst::reliability {

// A PeerBundle whose application is the real stand-in, with assistants
// allowed and launching not allowed.
std::unique_ptr<e2e::PeerBundle> bundleWithStandin();

// Starts the bundle's stand-in as a child of the test and waits until its
// socket takes a connection; check started() on the result.
kit::ChildProcess startStandin(const e2e::PeerBundle& bundle);

}  // namespace kst::reliability
