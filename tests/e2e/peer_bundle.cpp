/*
 * Lays the built test peer into the options before the base class sees them, as the base
 * constructor takes them whole.
 */
#include "peer_bundle.h"

namespace kst::e2e {

namespace {

kit::TempBundle::Options withPeer(const PeerBundle::Options& options) {
    kit::TempBundle::Options laid = options;
    // With installPeer off, the application stays as the caller's options have it.
    if (options.installPeer) laid.application = builtPeerPath();
    return laid;
}

}  // namespace

std::string builtPeerPath() { return KST_E2E_PEER_PATH; }

PeerBundle::PeerBundle(const Options& options) : kit::TempBundle(withPeer(options)) {}

}  // namespace kst::e2e
