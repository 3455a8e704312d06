#include "system_support.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "child_process.h"

namespace kst::e2e {

std::size_t openDescriptorCount(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        ++count;
    }
    return count;
}

Listener::Listener(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
}

Listener::~Listener() {
    close(fd_);
    if (listening_) unlink(path_.c_str());
}

bool Listener::anyoneConnected() {
    bool any = false;
    for (int peer; (peer = accept(fd_, nullptr, nullptr)) >= 0;) {
        close(peer);
        any = true;
    }
    return any;
}

bool canMountPrivately() {
    ChildProcess probe("/usr/bin/unshare", {"--mount", "true"});
    int status = -1;
    return probe.started() && probe.waitForExit(status, 5) && status == 0;
}

ChildSubreaper::ChildSubreaper() { active_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

ChildSubreaper::~ChildSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

}  // namespace kst::e2e
