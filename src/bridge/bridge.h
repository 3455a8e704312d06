// The bridge's free functions: where the application's socket lies, whether
// the process behind a connected socket is the genuine application, and the
// fixed answers the bridge gives by itself.
#pragma once

#include <string>

#include "app/app.h"
#include "json/json.h"

namespace kst {

// The socket path for the current real user and socket name `name`, after
// checking the socket folder (a real directory of that user, closed to group
// and others); empty when any check fails. Never creates or changes anything.
std::string socketPath(const std::string& name);

// True when the peer of the connected socket is the genuine application.
// Otherwise false, with `reason` replaced by one of the five fixed reasons.
bool verifyPeer(int socketFd, const App& app, std::string& reason);

// {"error":{"code":code,"message":message}}
Json errorAnswer(const char* code, const std::string& message);

// The fixed capabilities document that the local get_capabilities answer
// starts from.
extern const char capabilitiesText[];

}  // namespace kst
