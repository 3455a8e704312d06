// kestrum-standin-load: what two loads that any same-user peer can make
// cost the real stand-in, measured from outside (not part of make test).
//
//   kestrum-standin-load held N [STANDIN]   N get_meters calls held over
//       their 3 s window and all cancelled at once, then one get_status: the
//       time until that get_status is answered, the stand-in's CPU time
//       meanwhile, and how many held calls were answered all the same.
//   kestrum-standin-load lazy K [STANDIN]   K connections that send
//       get_graph calls for 30 s and never read: the stand-in's peak memory
//       (VmHWM), how many of the K it ended, and whether a fresh connection
//       is still served afterwards.
//
// STANDIN is another stand-in executable to measure in place of the one
// built here, so that two builds can be compared side by side. Linux only:
// it reads /proc.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "json/json.h"
#include "socket_folder.h"
#include "process_files.h"
#include "standin_support.h"
#include "temp_bundle.h"
#include "waiting.h"

namespace {

using kst::Json;

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sends all of `bytes`; false once the peer ended the connection or takes
// nothing for the socket's send time-out.
bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads lines from `fd` until `done` says so for one of them or nothing comes
// for `quietSeconds`. False in the second case.
template <typename Done>
bool readLinesUntil(int fd, double quietSeconds, Done done) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
            if (done(std::string_view(buffer).substr(0, end))) return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quietSeconds * 1000)) != 1) return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // utime and stime are fields 14 and 15; the fields read here start at 3.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) ticks += std::atol(field.c_str());
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string callLine(long id, const char* tool, const char* arguments) {
    return "{\"call\":" + std::to_string(id) + ",\"tool\":\"" + tool + "\",\"arguments\":" + arguments +
           ",\"client\":{\"name\":\"load\",\"version\":\"1\"}}\n";
}

long callOf(std::string_view line) {
    bool ok = false;
    const Json answer = Json::parse(line.data(), line.size(), &ok);
    return ok ? static_cast<long>(answer.get("call").number()) : -1;
}

int measureHeld(const std::string& socketPath, pid_t standin, long count) {
    const int fd = connectTo(socketPath);
    if (fd < 0) return std::fprintf(stderr, "standin-load: cannot connect\n"), 1;
    std::string lines = "{\"hello\":1}\n";
    for (long id = 1; id <= count; ++id) lines += callLine(id, "get_meters", R"({"taps":[["dev-1","o0"]],"windowMs":3000})");
    for (long id = 1; id <= count; ++id) lines += "{\"cancel\":" + std::to_string(id) + "}\n";
    lines += callLine(count + 1, "get_status", "{}");

    const double cpuBefore = cpuSeconds(standin);
    const double started = kst::kit::secondsNow();
    bool sent = false;
    std::thread writer([&] { sent = sendAll(fd, lines); });
    long heldAnswered = 0;
    const bool answered = readLinesUntil(fd, 120, [&](std::string_view line) {
        const long call = callOf(line);
        if (call == count + 1) return true;
        ++heldAnswered;
        return false;
    });
    const double elapsed = kst::kit::secondsNow() - started;
    writer.join();
    const double cpu = cpuSeconds(standin) - cpuBefore;
    ::close(fd);
    if (!sent || !answered) return std::fprintf(stderr, "standin-load: the call after the cancels was not answered\n"), 1;
    std::printf("held %ld, all cancelled: next call answered after %.3f s, stand-in CPU %.3f s, held calls answered %ld\n",
                count, elapsed, cpu, heldAnswered);
    return 0;
}

int measureLazy(const std::string& socketPath, pid_t standin, int connections) {
    constexpr double seconds = 30;
    std::string burst = "{\"hello\":1}\n";
    for (int i = 0; i < 1000; ++i) burst += callLine(i + 1, "get_graph", "{}");
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = connectTo(socketPath);
        if (fd < 0) return std::fprintf(stderr, "standin-load: cannot connect\n"), 1;
        const timeval stall{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
        fds.push_back(fd);
    }
    const long rssBefore = kst::kit::memoryKiB(standin, "VmRSS");
    const double end = kst::kit::secondsNow() + seconds;
    std::atomic<int> ended{0};
    std::vector<std::thread> senders;
    for (const int fd : fds) {
        senders.emplace_back([&, fd] {
            while (kst::kit::secondsNow() < end) {
                if (sendAll(fd, burst)) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    ++ended;
                    return;
                }
            }
        });
    }
    long peakRss = 0;
    while (kst::kit::secondsNow() < end) {
        peakRss = std::max(peakRss, kst::kit::memoryKiB(standin, "VmRSS"));
        kst::kit::sleepSeconds(0.1);
    }
    for (std::thread& s : senders) s.join();
    const long hwm = kst::kit::memoryKiB(standin, "VmHWM");
    for (const int fd : fds) ::close(fd);

    const int fresh = connectTo(socketPath);
    const bool served = fresh >= 0 && sendAll(fresh, callLine(1, "get_status", "{}")) &&
                        readLinesUntil(fresh, 10, [](std::string_view line) { return callOf(line) == 1; });
    if (fresh >= 0) ::close(fresh);
    std::printf("lazy %d for %.0f s: VmRSS %ld KiB before, peak %ld KiB, VmHWM %ld KiB; ended %d of %d; "
                "a fresh connection %s\n",
                connections, seconds, rssBefore, peakRss, hwm, ended.load(), connections,
                served ? "is served" : "is NOT served");
    return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[1] : "";
    const long amount = argc >= 3 ? std::atol(argv[2]) : 0;
    if ((mode != "held" && mode != "lazy") || amount <= 0 || argc > 4) {
        std::fprintf(stderr, "usage: kestrum-standin-load held N [STANDIN] | lazy K [STANDIN]\n");
        return 2;
    }
    std::string whyNot;
    if (!kst::kit::ensureSocketFolder(whyNot)) return std::fprintf(stderr, "standin-load: %s\n", whyNot.c_str()), 1;
    auto bundle = kst::reliability::bundleWithStandin();
    if (argc == 4 && !kst::kit::copyExecutable(argv[3], bundle->appPath())) {
        return std::fprintf(stderr, "standin-load: cannot use %s\n", argv[3]), 1;
    }
    kst::kit::ChildProcess standin = kst::reliability::startStandin(*bundle);
    if (!standin.started()) return 1;
    return mode == "held" ? measureHeld(bundle->socketPath(), standin.pid(), amount)
                          : measureLazy(bundle->socketPath(), standin.pid(), static_cast<int>(amount));
}
