/*
 * Drains test connections, probes for mount namespaces and adopts orphans; the Linux calls are
 * chosen at compile time, and elsewhere canMountPrivately returns false and active_ keeps its
 * initial false.
 */
#include "system_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace kst::e2e {

Listener::Listener(const std::string& path) : socket_(path) {
    if (socket_.listen(8)) socket_.makeNonBlocking();
}

bool Listener::anyoneConnected() {
    bool any = false;
    for (int peer; (peer = socket_.accept()) >= 0;) {
        close(peer);
        any = true;
    }
    return any;
}

bool canMountPrivately() {
#ifdef __linux__
    kit::ChildProcess probe("/usr/bin/unshare", {"--mount", "true"});
    int status = -1;
    return probe.started() && probe.waitForExit(status, 5) && status == 0;
#else
    return false;  // mount namespaces are Linux's own
#endif
}

ChildSubreaper::ChildSubreaper() {
#ifdef __linux__
    active_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
#endif
}

ChildSubreaper::~ChildSubreaper() {
#ifdef __linux__
    if (active_) prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
    int status = 0;
    // WNOHANG gives 0 while the remaining children still run and -1 when there are none; either
    // ends the loop, so it never blocks.
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

}  // namespace kst::e2e
