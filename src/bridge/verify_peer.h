// Whether the process behind a connected socket is the genuine application:
// the order of the peer checks and their reasons, over any object with the
// five steps of platform::PeerCheck (tests drive it with a scripted one).
#pragma once

#include <unistd.h>

#include <string>

#include "bridge/bridge_system.h"

namespace kst {

// True when the peer of the connected socket is the genuine application,
// with `*token` (when given) set to the process token, as
// platform::peerProcessToken gives it, of the very process the check
// examined. Otherwise false, with `reason` replaced by one of the five fixed
// reasons and `*token` unchanged.
bool verifyPeer(int socketFd, const App& app, std::string& reason, std::string* token = nullptr);

// Runs the five steps strictly in order; the first that fails decides the
// reason and no later step runs. The program's own bundle is examined only
// after the peer's user, token and code have been obtained, so a peer of
// another user is reported as such even when the bundle is unusable.
// `reason` is left unchanged on success.
template <typename Check>
bool runPeerChecks(Check& check, const std::string& bundlePath, std::string& reason) {
    uid_t peerUid = 0;
    if (!check.readPeerUser(peerUid) || peerUid != ::geteuid()) {
        reason = "another user";
        return false;
    }
    if (!check.readPeerToken()) {
        reason = "no token";
        return false;
    }
    if (!check.findPeerCode()) {
        reason = "the process is not known";
        return false;
    }
    if (!check.readOwnRequirement(bundlePath)) {
        reason = "the own program has no signature";
        return false;
    }
    if (!check.peerSatisfiesRequirement()) {
        reason = "another program";
        return false;
    }
    return true;
}

}  // namespace kst
