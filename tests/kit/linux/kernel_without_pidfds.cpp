#include "kernel_without_pidfds.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kst::kit {

namespace {

constexpr unsigned peerPidfdOption = 77;  // SO_PEERPIDFD, which old headers lack

#if defined(__x86_64__)
constexpr unsigned thisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned thisArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned thisArchitecture = 0;  // not played here
#endif

// The low 32 bits of system-call argument `n` (both architectures above are
// little-endian).
constexpr unsigned argumentLow(int n) {
    return static_cast<unsigned>(offsetof(seccomp_data, args) + static_cast<std::size_t>(n) * sizeof(__u64));
}

// Makes this process, its later children and whatever it execs see such a
// kernel, for good. False when the system allows no seccomp filter.
bool hidePeerPidfds() {
    if (thisArchitecture == 0) return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, thisArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getsockopt, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(1)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_SOCKET, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(2)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, peerPidfdOption, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOPROTOOPT & SECCOMP_RET_DATA)),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without privileges a filter needs no_new_privs, which stays harmless
    // here: nothing the tests run gains privileges on exec.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

std::optional<std::string> inChildProcess(Kernel kernel, const std::function<std::string()>& work) {
    int results[2];
    if (::pipe2(results, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        if (kernel == Kernel::WithoutPeerPidfds && !hidePeerPidfds()) ::_exit(3);
        const std::string result = work();
        for (std::size_t written = 0; written < result.size();) {
            const ssize_t n = ::write(results[1], result.data() + written, result.size() - written);
            if (n <= 0) ::_exit(4);
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(results[1]);
    std::string result;
    char chunk[4096];
    for (ssize_t n; child > 0 && (n = ::read(results[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(results[0]);
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return result;
}

}  // namespace kst::kit
