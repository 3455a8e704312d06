#include "standin_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "temp_bundle.h"
#include "waiting.h"

namespace kst::reliability {

std::unique_ptr<e2e::PeerBundle> bundleWithStandin() {
    e2e::PeerBundle::Options options;
    options.installPeer = false;
    auto bundle = std::make_unique<e2e::PeerBundle>(options);
    kit::copyExecutable(KST_STANDIN_PATH, bundle->appPath());
    bundle->sign();
    bundle->setPreferences(true, false);
    return bundle;
}

namespace {

bool socketTakesConnection(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array leaves the last zero of address{} as terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

kit::ChildProcess startStandin(const e2e::PeerBundle& bundle) {
    kit::ChildProcess standin(bundle.appPath());
    // A time-out records a non-fatal failure and still returns the child.
    if (standin.started() && !kit::waitUntil([&] { return socketTakesConnection(bundle.socketPath()); }, 10)) {
        ADD_FAILURE() << "the stand-in did not listen within 10 s: " << standin.readAllErrors(1);
    }
    return standin;
}

}  // namespace kst::reliability
