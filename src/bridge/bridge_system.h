// What the bridge needs of the world: the application bundle it serves, and
// the operating system as a set of function objects, the one seam through
// which tests and fuzzers fake sockets, peers, preferences, launches and
// time.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/unique_fd.h"

namespace kst {

// What the program knows of the application bundle around it, read once at
// start: the bridge names, checks and starts the application by it.
struct App {
    std::string bundlePath;  // the bundle directory, without a trailing "/"
    std::string identifier;  // its bundle identifier; empty: refuse to serve
    std::string version;     // its short version string
};

// The two preferences of the application's domain that decide what becomes
// of a tool call while the application is not connected. The application
// owns them (the user sets them there); whoever writes them for the helper
// must use these names. Assistants may use the application at all:
inline constexpr char enabledPreference[] = "McpEnabled";
// the application may be started when a call needs it:
inline constexpr char launchPreference[] = "McpLaunch";

// The operating system as the bridge sees it.
struct BridgeSystem {
    // The socket path for a socket name (the bundle identifier); empty when
    // there is no usable one. Looks in the user's home folder.
    std::function<std::string(const std::string& name)> socketPath;
    // A connected, non-blocking socket to `path`; an invalid one when the
    // connection cannot be made at once (a full listen queue included).
    std::function<platform::UniqueFd(const std::string& path)> connect;
    // Whether the peer of the connected socket is the genuine application;
    // when it is, `token` names the process the check examined (as
    // peerToken gives it); when not, `reason` says why.
    std::function<bool(int socketFd, std::string& reason, std::string& token)> checkPeer;
    // One send and one receive on the connected socket, answered as the
    // calls answer: the bytes taken or received, 0 from receive at the
    // peer's end, -1 with errno set. Any system whose connect gives a real
    // socket wants the calls themselves, so they are the default; a system
    // with no socket behind it fakes them.
    std::function<ssize_t(int socketFd, const char* bytes, std::size_t size)> send =
        [](int socketFd, const char* bytes, std::size_t size) { return ::send(socketFd, bytes, size, 0); };
    std::function<ssize_t(int socketFd, char* room, std::size_t size)> receive =
        [](int socketFd, char* room, std::size_t size) { return ::recv(socketFd, room, size, 0); };
    // The bytes sent on the connected socket that the peer has not read
    // yet, as the kernel counts them; -1 where it does not tell. A real
    // socket's system wants the call itself, as for send and receive.
    std::function<long(int socketFd)> unreadBytes = platform::unreadSentBytes;
    // The process the kernel reports behind the socket now; false when none.
    std::function<bool(int socketFd, std::string& token)> peerToken;
    // Whether the process the kernel names behind the socket has exited or
    // is exiting: a peer that cannot be verified because it is gone, not
    // because another process answers in its place. False where that
    // cannot be told.
    std::function<bool(int socketFd)> peerEnded;
    // A boolean of the application's preferences (domain, key), read afresh.
    std::function<bool(const std::string& domain, const char* key)> readPreference;
    // Starts the application of the bundle in the background.
    std::function<void(const std::string& bundlePath)> launch;
    // Seconds on a monotonic clock, well above 0.5 after start: the one clock
    // of the program (beat, launch deadline, stalled sends).
    std::function<double()> clock;
};

// The real operating system: the checked socket folder in the user's home,
// the peer check against the bundle of `app`, the platform's preferences,
// launcher and clock.
BridgeSystem systemBridge(const App& app);

}  // namespace kst
