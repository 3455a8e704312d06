// The macOS peer check: the peer's audit token names its process, the
// Security framework gives its running code, and that code must be validly
// signed and satisfy the designated requirement of the bundle on disk.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/macos/cf_ref.h"
#include "platform/platform.h"

namespace kst::platform {

// What one check has learnt of its peer and of our own bundle, kept while
// the check runs. The holders go in reverse order, so the bundle's
// requirement goes first and the peer's token last.
struct PeerCheck::State {
    unsigned char token[32] = {};
    bool haveToken = false;
    CfRef<CFDataRef> tokenData;
    CfRef<SecCodeRef> guestCode;
    CfRef<CFURLRef> bundleUrl;
    CfRef<SecStaticCodeRef> staticCode;
    CfRef<SecRequirementRef> requirement;

    // readOwnRequirement reads the bundle afresh every time; what it read
    // the time before goes first, the requirement before what it came from.
    void releaseOwnRequirement() {
        requirement.reset();
        staticCode.reset();
        bundleUrl.reset();
    }
};

PeerCheck::PeerCheck(int socketFd) : socketFd_(socketFd), state_(std::make_unique<State>()) {}

PeerCheck::~PeerCheck() = default;

bool PeerCheck::readPeerUser(uid_t& peerUid) {
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(socketFd_, &user, &group) != 0) return false;
    peerUid = user;
    return true;
}

namespace {

// The audit token of the process that last used the other end of the socket,
// computed by the kernel at the moment it is asked for.
bool readAuditToken(int socketFd, unsigned char (&token)[32]) {
    socklen_t length = sizeof token;
    return ::getsockopt(socketFd, SOL_LOCAL, LOCAL_PEERTOKEN, token, &length) == 0 && length == sizeof token;
}

}  // namespace

bool peerProcessToken(int socketFd, std::string& token) {
    unsigned char bytes[32];
    if (!readAuditToken(socketFd, bytes)) return false;
    token.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return true;
}

// The kernel computes the token from the pid of the other end's last user
// (proc_find, then the task's audit token): without a connection it answers
// ENOTCONN; when proc_find refuses that pid it answers EINVAL. proc_find
// refuses a process from the moment its exit begins (it is marked dead
// before its descriptors are closed), and a pid that names no process. A
// pid taken by a later process is found, and gives that process's token,
// which names another process than the one checked.
bool peerProcessEnded(int socketFd) {
    unsigned char token[32];
    socklen_t length = sizeof token;
    if (::getsockopt(socketFd, SOL_LOCAL, LOCAL_PEERTOKEN, token, &length) == 0) return false;
    return errno == ENOTCONN || errno == EINVAL;
}

bool PeerCheck::readPeerToken() {
    state_->haveToken = readAuditToken(socketFd_, state_->token);
    return state_->haveToken;
}

std::string PeerCheck::checkedToken() const {
    if (!state_->haveToken) return {};
    return std::string(reinterpret_cast<const char*>(state_->token), sizeof state_->token);
}

bool PeerCheck::findPeerCode() {
    State& state = *state_;
    if (!state.tokenData) {
        state.tokenData =
            CfRef<CFDataRef>(CFDataCreate(kCFAllocatorDefault, state.token, sizeof state.token));
    }
    if (!state.tokenData) return false;
    const void* keys[] = {kSecGuestAttributeAudit};
    const void* values[] = {state.tokenData.get()};
    CfRef<CFDictionaryRef> attributes(
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks));
    if (!attributes) return false;
    OSStatus status = SecCodeCopyGuestWithAttributes(nullptr, attributes.get(), kSecCSDefaultFlags,
                                                     state.guestCode.out());
    return status == errSecSuccess && state.guestCode;
}

bool PeerCheck::readOwnRequirement(const std::string& bundlePath) {
    State& state = *state_;
    state.releaseOwnRequirement();
    state.bundleUrl = CfRef<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bundlePath.data()),
        static_cast<CFIndex>(bundlePath.size()), false));
    if (!state.bundleUrl) return false;
    if (SecStaticCodeCreateWithPath(state.bundleUrl.get(), kSecCSDefaultFlags,
                                    state.staticCode.out()) != errSecSuccess ||
        !state.staticCode) {
        return false;
    }
    return SecCodeCopyDesignatedRequirement(state.staticCode.get(), kSecCSDefaultFlags,
                                            state.requirement.out()) == errSecSuccess &&
           state.requirement;
}

bool PeerCheck::peerSatisfiesRequirement() {
    const State& state = *state_;
    if (!state.guestCode || !state.requirement) return false;
    return SecCodeCheckValidity(state.guestCode.get(), kSecCSDefaultFlags,
                                state.requirement.get()) == errSecSuccess;
}

}  // namespace kst::platform
