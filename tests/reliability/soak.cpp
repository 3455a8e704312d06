// kestrum-soak (make soak): a million pipelined requests of mixed kinds
// through the real helper and the real stand-in. Prints the helper's memory
// (VmRSS, VmHWM) at start, middle and end and its descriptor count, and the
// replies lost or duplicated; fails (status 1) on any lost or duplicated
// reply, on descriptors that grew, or on memory that grew past start-up plus
// a small fixed margin. Linux only: it reads /proc.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "json/json.h"
#include "wire/limits.h"
#include "mcp_session.h"
#include "peer_bundle.h"
#include "process_files.h"
#include "reliability_support.h"
#include "standin_support.h"
#include "socket_folder.h"
#include "system_support.h"
#include "waiting.h"

namespace {

using kst::Json;
using kst::kit::ChildProcess;

constexpr int totalRequests = 1000000;
constexpr int requestsPerRound = 10000;
// Start-up and the first round settle the allocator; growth past this much
// afterwards is a leak, not noise.
constexpr long memoryMarginKiB = 4096;

struct Sample {
    long rss = 0;
    long hwm = 0;
    std::size_t descriptors = 0;
};

Sample sample(pid_t pid) {
    return Sample{kst::kit::memoryKiB(pid, "VmRSS"), kst::kit::memoryKiB(pid, "VmHWM"), kst::kit::openDescriptorCount(pid)};
}

void print(const char* when, const Sample& s) {
    std::printf("%-6s VmRSS %6ld KiB  VmHWM %6ld KiB  descriptors %zu\n", when, s.rss, s.hwm, s.descriptors);
    std::fflush(stdout);
}

bool socketTakesConnection(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
}

// Request i; `answered` says whether its reply carries its id (a malformed
// or oversized line is answered with a null id).
std::string request(int i, bool& carriesId) {
    carriesId = true;
    const std::string id = std::to_string(i);
    if (i % 1000 == 999) {
        carriesId = false;
        return std::string(kst::limits::maxLineBytes + 1, 'x');
    }
    switch (i % 10) {
        case 0:
        case 5: return kst::e2e::pingRequest(i);
        case 1: return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list"})";
        case 2: carriesId = false; return R"({"jsonrpc":"2.0","id":)" + id + ",";
        case 3: return kst::e2e::toolCallRequest(i, "list_devices", R"({"limit":0})");
        default: return kst::e2e::toolCallRequest(i, i % 2 == 0 ? "get_status" : "get_graph");
    }
}

}  // namespace

int main() {
    std::string whyNot;
    if (!kst::kit::ensureSocketFolder(whyNot)) {
        std::fprintf(stderr, "soak: %s\n", whyNot.c_str());
        return 1;
    }
    auto bundle = kst::reliability::bundleWithStandin();
    ChildProcess standin(bundle->appPath());
    if (!kst::kit::waitUntil([&] { return socketTakesConnection(bundle->socketPath()); }, 10)) {
        std::fprintf(stderr, "soak: the stand-in did not listen\n");
        return 1;
    }
    ChildProcess helper(bundle->helperPath());
    std::string line;
    if (!helper.writeLine(kst::e2e::initializeRequest(0)) || !helper.readLine(line, 5)) {
        std::fprintf(stderr, "soak: no initialize reply\n");
        return 1;
    }

    std::vector<unsigned char> replies(totalRequests + 1, 0);
    std::vector<bool> carries(totalRequests + 1, false);
    long nullReplies = 0;
    long expectedNullReplies = 0;
    long unreadable = 0;
    Sample start;
    Sample middle;
    for (int first = 1; first <= totalRequests; first += requestsPerRound) {
        const int last = std::min(totalRequests, first + requestsPerRound - 1);
        std::string batch;
        for (int i = first; i <= last; ++i) {
            bool carriesId = true;
            batch += request(i, carriesId) + "\n";
            carries[i] = carriesId;
            expectedNullReplies += carriesId ? 0 : 1;
        }
        bool written = false;
        std::thread writer([&] { written = helper.write(batch, 30); });
        for (int n = first; n <= last && helper.readLine(line, 30); ++n) {
            bool parsed = false;
            const Json reply = Json::parse(line.data(), line.size(), &parsed);
            const Json& id = reply.get("id");
            if (!parsed) {
                ++unreadable;
            } else if (id.kind() == Json::Null) {
                ++nullReplies;
            } else if (id.kind() == Json::Number && id.number() >= 1 && id.number() <= totalRequests) {
                unsigned char& count = replies[static_cast<std::size_t>(id.number())];
                if (count < 255) ++count;
            } else {
                ++unreadable;
            }
        }
        writer.join();
        if (!written) {
            std::fprintf(stderr, "soak: the helper stopped taking requests at %d\n", first);
            break;
        }
        if (first == 1) start = sample(helper.pid()), print("start", start);
        if (first <= totalRequests / 2 && last >= totalRequests / 2) middle = sample(helper.pid()), print("middle", middle);
    }
    const Sample end = sample(helper.pid());
    print("end", end);
    const bool quiet = helper.quietFor(1);

    long lost = 0;
    long duplicated = 0;
    for (int i = 1; i <= totalRequests; ++i) {
        if (!carries[i]) continue;
        lost += replies[i] == 0 ? 1 : 0;
        duplicated += replies[i] > 1 ? 1 : 0;
    }
    lost += expectedNullReplies > nullReplies ? expectedNullReplies - nullReplies : 0;
    duplicated += nullReplies > expectedNullReplies ? nullReplies - expectedNullReplies : 0;
    std::printf("requests %d  lost %ld  duplicated %ld  unreadable %ld  extra after the end %s\n", totalRequests, lost,
                duplicated, unreadable, quiet ? "none" : "yes");

    bool failed = lost != 0 || duplicated != 0 || unreadable != 0 || !quiet;
    if (end.descriptors > start.descriptors) {
        std::printf("FAIL: descriptors grew from %zu to %zu\n", start.descriptors, end.descriptors);
        failed = true;
    }
    if (end.rss > start.rss + memoryMarginKiB || end.hwm > start.hwm + memoryMarginKiB) {
        std::printf("FAIL: memory grew past start-up plus %ld KiB\n", memoryMarginKiB);
        failed = true;
    }
    helper.closeStdin();
    int status = -1;
    helper.waitForExit(status, 5);
    std::printf("%s\n", failed ? "soak FAILED" : "soak passed");
    return failed ? 1 : 0;
}
