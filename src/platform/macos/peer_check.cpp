// The macOS peer check: the peer's audit token names its process, the
// Security framework gives its running code, and that code must be validly
// signed and satisfy the designated requirement of the bundle on disk.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform.h"

namespace kst::platform {

struct PeerCheck::State {
    unsigned char token[32] = {};
    CFDataRef tokenData = nullptr;
    SecCodeRef guestCode = nullptr;
    CFURLRef bundleUrl = nullptr;
    SecStaticCodeRef staticCode = nullptr;
    SecRequirementRef requirement = nullptr;

    void releaseOwnRequirement() {
        if (requirement != nullptr) CFRelease(requirement);
        if (staticCode != nullptr) CFRelease(staticCode);
        if (bundleUrl != nullptr) CFRelease(bundleUrl);
        requirement = nullptr;
        staticCode = nullptr;
        bundleUrl = nullptr;
    }

    ~State() {
        releaseOwnRequirement();
        if (guestCode != nullptr) CFRelease(guestCode);
        if (tokenData != nullptr) CFRelease(tokenData);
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

bool PeerCheck::readPeerToken() {
    socklen_t length = sizeof state_->token;
    return ::getsockopt(socketFd_, SOL_LOCAL, LOCAL_PEERTOKEN, state_->token, &length) == 0 &&
           length == sizeof state_->token;
}

bool PeerCheck::findPeerCode() {
    State& state = *state_;
    if (state.tokenData == nullptr) {
        state.tokenData = CFDataCreate(kCFAllocatorDefault, state.token, sizeof state.token);
    }
    if (state.tokenData == nullptr) return false;
    const void* keys[] = {kSecGuestAttributeAudit};
    const void* values[] = {state.tokenData};
    CFDictionaryRef attributes =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    if (attributes == nullptr) return false;
    if (state.guestCode != nullptr) {
        CFRelease(state.guestCode);
        state.guestCode = nullptr;
    }
    OSStatus status =
        SecCodeCopyGuestWithAttributes(nullptr, attributes, kSecCSDefaultFlags, &state.guestCode);
    CFRelease(attributes);
    return status == errSecSuccess && state.guestCode != nullptr;
}

bool PeerCheck::readOwnRequirement(const std::string& bundlePath) {
    State& state = *state_;
    state.releaseOwnRequirement();
    state.bundleUrl = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bundlePath.data()),
        static_cast<CFIndex>(bundlePath.size()), false);
    if (state.bundleUrl == nullptr) return false;
    if (SecStaticCodeCreateWithPath(state.bundleUrl, kSecCSDefaultFlags, &state.staticCode) !=
            errSecSuccess ||
        state.staticCode == nullptr) {
        return false;
    }
    return SecCodeCopyDesignatedRequirement(state.staticCode, kSecCSDefaultFlags,
                                            &state.requirement) == errSecSuccess &&
           state.requirement != nullptr;
}

bool PeerCheck::peerSatisfiesRequirement() {
    const State& state = *state_;
    if (state.guestCode == nullptr || state.requirement == nullptr) return false;
    return SecCodeCheckValidity(state.guestCode, kSecCSDefaultFlags, state.requirement) ==
           errSecSuccess;
}

}  // namespace kst::platform
