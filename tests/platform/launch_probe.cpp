// Stands in for the application in the launch tests: records how it was
// started into the file named by KST_PROBE_OUT, then ends. It writes nothing
// to its standard streams.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "?";
}

std::string accessMode(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return "closed";
    switch (flags & O_ACCMODE) {
        case O_RDONLY: return "read";
        case O_WRONLY: return "write";
        default: return "readwrite";
    }
}

std::string disposition(int signal) {
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_DFL) return "default";
    if (action.sa_handler == SIG_IGN) return "ignored";
    return "handled";
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = std::getenv("KST_PROBE_OUT");
    if (out == nullptr) return 1;
    std::string report;
    report += "argc=" + std::to_string(argc) + "\n";
    report += "argv0=" + std::string(argc > 0 ? argv[0] : "") + "\n";
    report += "fd0=" + linkTarget("/proc/self/fd/0") + " " + accessMode(0) + "\n";
    report += "fd1=" + linkTarget("/proc/self/fd/1") + " " + accessMode(1) + "\n";
    report += "fd2=" + linkTarget("/proc/self/fd/2") + "\n";
    report += std::string("own session=") + (::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
    report += "SIGPIPE=" + disposition(SIGPIPE) + "\n";
    report += "SIGCHLD=" + disposition(SIGCHLD) + "\n";

    // Written aside and renamed, so that the test never reads half a report.
    std::string partial = std::string(out) + ".partial";
    FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr) return 1;
    std::fputs(report.c_str(), file);
    if (std::fclose(file) != 0) return 1;
    return std::rename(partial.c_str(), out) == 0 ? 0 : 1;
}
