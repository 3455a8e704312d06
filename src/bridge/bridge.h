// The bridge's free functions: where the application's socket lies, whether
// the process behind a connected socket is the genuine application, and the
// fixed answers the bridge gives by itself.
#pragma once

#include <sys/types.h>

#include <string>

#include "app/app.h"
#include "json/json.h"

namespace kst {

// The socket path for the current real user and socket name `name`, after
// checking the socket folder (a real directory of that user, closed to group
// and others); empty when any check fails. Never creates or changes anything.
std::string socketPath(const std::string& name);

// socketPath for a given home folder and user id: the checks and the path,
// without the password-database lookup. Empty when `home` is empty, when
// `name` is empty or holds "/" or a NUL byte (before the disk is touched),
// when <home>/Library/Application Support/Kestrum/Assistant is not a
// directory (a symbolic link is not followed) owned by `uid` with no
// permission bit for group or others, or when the path would not fit the
// 104-byte address field of a Unix-domain socket with its NUL (103 bytes at
// most).
std::string socketPathUnder(const std::string& home, uid_t uid, const std::string& name);

// True when the peer of the connected socket is the genuine application.
// Otherwise false, with `reason` replaced by one of the five fixed reasons.
bool verifyPeer(int socketFd, const App& app, std::string& reason);

// {"error":{"code":code,"message":message}}
Json errorAnswer(const char* code, const std::string& message);

// The fixed capabilities document that the local get_capabilities answer
// starts from.
extern const char capabilitiesText[];

}  // namespace kst
