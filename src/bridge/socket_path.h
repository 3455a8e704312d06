// Where the application's socket lies, and the connection to it.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace kst {

// The longest socket path, in bytes without its terminating NUL. The path
// field of a Unix-domain socket address holds 104 bytes on macOS, the NUL
// included; the same limit holds everywhere so that a path never works on
// one system and not on the other.
constexpr std::size_t socketPathMaxBytes = 103;
static_assert(socketPathMaxBytes < sizeof(sockaddr_un{}.sun_path),
              "a socket path of the longest length fits the address with its NUL");

// The socket path for the current real user and socket name `name`, after
// checking the socket folder (a real directory of that user, closed to group
// and others); empty when any check fails. Never creates or changes anything.
std::string socketPath(const std::string& name);

// socketPath for a given home folder and user id: the checks and the path,
// without the password-database lookup. Empty when `home` is empty, when
// `name` is empty or holds "/" or a NUL byte (before the disk is touched),
// when <home>/Library/Application Support/Kestrum/Assistant is not a
// directory (a symbolic link is not followed) owned by `uid` with no
// permission bit for group or others, or when the path is longer than
// socketPathMaxBytes.
std::string socketPathUnder(const std::string& home, uid_t uid, const std::string& name);

// A non-blocking stream socket connected to `path`, closed on exec and asked
// not to raise SIGPIPE; invalid when the connection cannot be made at once
// (nobody listening, or a listen queue that is full: on Linux a blocking
// connect would wait for room, and nothing may hold the program's loop), and
// at once, touching nothing, when the path is longer than socketPathMaxBytes
// (or holds a NUL byte): a cut path could name another socket.
platform::UniqueFd connectUnixSocket(const std::string& path);

}  // namespace kst
