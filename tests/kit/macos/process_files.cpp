// macOS: the same facts through libproc and sigaction.
#include "process_files.h"

#include <libproc.h>
#include <signal.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace kst::kit {

namespace {

std::vector<proc_fdinfo> descriptors(pid_t pid) {
    const int bytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (bytes <= 0) return {};
    std::vector<proc_fdinfo> list(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo));
    const int got = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, list.data(), bytes);
    list.resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(proc_fdinfo) : 0);
    return list;
}

}  // namespace

std::size_t openDescriptorCount(pid_t pid) { return descriptors(pid).size(); }

std::map<int, std::string> descriptorTargets(pid_t pid) {
    std::map<int, std::string> targets;
    for (const proc_fdinfo& fd : descriptors(pid)) {
        std::string target;
        if (fd.proc_fdtype == PROX_FDTYPE_VNODE) {
            vnode_fdinfowithpath info{};
            if (proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDVNODEPATHINFO, &info, sizeof info) == sizeof info) {
                target = info.pvip.vip_path;
            }
        } else if (fd.proc_fdtype == PROX_FDTYPE_SOCKET) {
            target = "socket";
        } else if (fd.proc_fdtype == PROX_FDTYPE_PIPE) {
            target = "pipe";
        }
        targets[fd.proc_fd] = target;
    }
    return targets;
}

long residentKiB(pid_t pid) {
    struct proc_taskinfo info {};
    if (proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &info, sizeof info) != sizeof info) return -1;
    return static_cast<long>(info.pti_resident_size / 1024);
}

bool isZombie(pid_t pid) {
    proc_bsdinfo info{};
    return proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) == sizeof info && info.pbi_status == SZOMB;
}

bool runsFile(pid_t pid, const struct stat& file) {
    char path[PROC_PIDPATHINFO_MAXSIZE];
    struct stat running {};
    if (proc_pidpath(pid, path, sizeof path) <= 0 || ::stat(path, &running) != 0) return false;
    return running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

long memoryKiB(pid_t /*pid*/, const char* /*field*/) { return -1; }

std::string ignoredSignalMask() {
    unsigned long long mask = 0;
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) mask |= 1ULL << (number - 1);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", mask);
    return text;
}

}  // namespace kst::kit
