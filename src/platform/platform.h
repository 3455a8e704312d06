// The platform layer: every operating-system facility that differs between
// macOS and the Linux substitute sits behind these plain functions. Each
// backend (linux/, macos/) implements all of them; nothing above this layer
// knows which one it runs on. No function here prints, logs or throws
// (beyond the standard allocation exception).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace kst::platform {

// The running program's own path, absolute and with symbolic links resolved
// when that is possible; the unresolved path when resolving fails; empty when
// the path cannot be found at all.
std::string ownProgramPath();

// What start-up needs of a bundle. A field is empty when it cannot be read,
// is not a string, is longer than 255 bytes, or holds a NUL byte (which C
// strings, file names and the preferences would cut the value at).
struct BundleInfo {
    std::string identifier;
    std::string version;
};
BundleInfo readBundle(const std::string& bundlePath);

// The home directory of the real user id from the password database (never
// from the environment). False when there is no entry or its home field is
// missing or empty.
bool homeDirectory(std::string& home);

// Keeps the platform's frameworks to the home of the password database, as
// homeDirectory is: where they would take another home from the environment,
// that variable goes. Called once at start, before any other function here.
// On macOS Core Foundation takes the home folder (and so the user's
// preferences) from CFFIXED_USER_HOME before the password database, so a
// host could point the preferences at a folder of its own; the variable is
// removed. Linux reads the password database alone and has nothing to do.
void keepToPasswordDatabaseHome();

// The boolean preference `key` of the preference domain `domain`, read afresh
// at every call. False when unset, unreadable or not a boolean.
bool readBooleanPreference(const std::string& domain, const char* key);

// Starts the application of the bundle in the background, with standard
// output and then standard input on /dev/null, standard error inherited,
// no other descriptor of this program, every signal at its default and none
// blocked.
// Never waits for it; the outcome is not reported. Nothing is started when
// the two redirections cannot be arranged (on Linux also when the bundle
// names no executable).
void launchApplication(const std::string& bundlePath);

// Seconds on a monotonic clock that stands still while the system sleeps
// and is never set, well above 0.5 after start.
double monotonicSeconds();

// Makes the allocator give every block of `fromBytes` or more back to the
// system as soon as it is freed, so that the memory of one large answer is
// not still held (and counted) while the next large buffer is filled, and
// keep smaller ones for reuse. Called once, first thing at start.
void returnLargeBlocksOnFree(std::size_t fromBytes);

// Asks the socket not to raise SIGPIPE where the platform can (no-op where
// SIGPIPE is ignored process-wide instead).
void disableSigpipe(int socketFd);

// The bytes sent on the connected Unix-domain stream socket that its peer
// has not read yet, as far as the kernel tells it; -1 where it cannot. A
// fall between two looks means that the peer read. Linux counts them whole
// buffers at a time (a buffer sent is counted until the peer has read all
// of it); macOS keeps no such count for the sender and gives -1.
long unreadSentBytes(int socketFd);

// Opaque bytes naming the process that the kernel reports, at the moment of
// the call, behind the connected Unix-domain socket; false when it reports
// none. Two results compare equal only when they name the same process. On
// macOS this is the peer's audit token, which the kernel takes from the
// process that last used the other end: a listener that forks a server and
// then turns into another program is named at connect and its server later.
// On Linux the peer's credentials are fixed when it connects, so this is the
// pid of SO_PEERCRED and never changes on one connection.
bool peerProcessToken(int socketFd, std::string& token);

// Whether the kernel says that the process it names behind the connected
// Unix-domain socket has exited or is exiting, such as an application that
// wrote and then ended before its bytes were read: its bytes cannot be
// verified, but nothing of another program is behind them either. False
// while that process runs, and wherever it cannot be told (no descriptor to
// spare, an answer that says nothing of the process). Holds at most one
// descriptor, and only during the call.
// On macOS the answer is the peer's audit token refused: ENOTCONN once the
// other end is closed; EINVAL while its last user is exiting (the kernel no
// longer finds a process marked dead, which it is before its descriptors
// are closed) or gone while another process still holds that end.
// On Linux it is the process that created the listening socket, through its
// pidfd (readable once it has exited, reaped or not), or, on kernels without
// one, its pid and start time under /proc.
bool peerProcessEnded(int socketFd);

// The peer check of a connected Unix-domain socket, as a sequence of steps
// that the bridge runs strictly in order and stops at the first failure.
// Whatever the steps obtain is released by the destructor, on every path.
class PeerCheck {
public:
    explicit PeerCheck(int socketFd);
    ~PeerCheck();
    PeerCheck(const PeerCheck&) = delete;
    PeerCheck& operator=(const PeerCheck&) = delete;

    // 1. The peer's effective user id.
    bool readPeerUser(uid_t& peerUid);
    // 2. Something that pins down the peer process for the later steps.
    bool readPeerToken();
    // 3. The peer's running code (the process must be known and examinable).
    bool findPeerCode();
    // 4. What the genuine application must be, taken from the bundle on disk
    //    around this program (read afresh every time).
    bool readOwnRequirement(const std::string& bundlePath);
    // 5. Whether the peer's running code satisfies that requirement.
    bool peerSatisfiesRequirement();

    // The process token (as peerProcessToken gives it) that step 2 pinned
    // the peer down by: the very process the later steps examined, with no
    // second read in between. Empty before step 2 has run.
    std::string checkedToken() const;

private:
    struct State;
    int socketFd_;
    std::unique_ptr<State> state_;
};

}  // namespace kst::platform
