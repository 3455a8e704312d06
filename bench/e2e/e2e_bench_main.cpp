// e2e_bench: kestrum-mcp measured end to end, as an assistant's app sees it:
// the real program in a temporary bundle, spoken to through pipes, with the
// bench peer as the application behind the real socket. Beside it runs the
// floor program, which answers every line with a fixed reply of the same
// size, so each figure comes with what the pipes and the process alone cost.
//
// Prints a table and "RATIO e2e/<measurement> <column> <value>" lines for
// bench/run-all. Options of Google Benchmark (run-all passes some) are
// ignored; "--quick" runs every measurement briefly, for trying it out, and
// "--helper=PATH" measures another build of kestrum-mcp (to compare a change);
// "--answers-only" measures only what goes through the application socket.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "answer_payload.h"
#include "child_process.h"
#include "measurements.h"
#include "process_files.h"
#include "process_stats.h"
#include "report.h"
#include "requests.h"
#include "socket_folder.h"
#include "temp_bundle.h"
#include "waiting.h"

namespace {

using namespace kst::bench;
namespace kit = kst::kit;

constexpr std::size_t mebibyte = 1 << 20;
constexpr long kibibytesPerMebibyte = 1024;
constexpr double rssGoalKiB = 2.5 * kibibytesPerMebibyte;

struct Counts {
    int startupRuns = 30;
    // Throughput and round trips change from one process to the next (where
    // the scheduler puts it), so they are taken over several fresh sessions
    // of each program, the two alternating.
    int sessions = 8;
    std::size_t roundTrips = 1000;  // per session, pooled
    std::size_t pipelinedPings = 20000;
    std::size_t pipelinedLists = 2000;
    int rounds = 3;  // of each pipelined run per session; the median counts
    int largeRepeats = 3;
    int requestRepeats = 30;
    double idleSeconds = 10;
};

Counts quickCounts() {
    Counts counts;
    counts.startupRuns = 5;
    counts.sessions = 1;
    counts.roundTrips = 500;
    counts.pipelinedPings = 2000;
    counts.pipelinedLists = 200;
    counts.rounds = 1;
    counts.largeRepeats = 1;
    counts.requestRepeats = 5;
    counts.idleSeconds = 2;
    return counts;
}

struct Setup {
    ServerCommand helper;
    std::string floorProgram;
    Counts counts;

    // The floor with replies of `replyBytes` (without "\n", like the
    // helper's reply it stands beside).
    ServerCommand floorWith(std::size_t replyBytes) const {
        return {floorProgram, {std::to_string(replyBytes + 1)}};
    }
};

// Reply sizes of the helper, for floors of the same sizes. Requests use
// six-digit ids from firstId on, so every reply of a kind has one size.
constexpr long firstId = 100000;
struct ReplySizes {
    std::size_t initialize = 0;
    std::size_t ping = 0;
    std::size_t toolsList = 0;
};

bool measureReplySizes(const Setup& setup, ReplySizes& sizes, std::string& whyNot) {
    auto helper = startInitialized(setup.helper, sizes.initialize, whyNot);
    if (!helper) return false;
    TimedReply ping, list;
    if (!timedRequest(*helper, pingLine(firstId), ping) || !timedRequest(*helper, toolsListLine(firstId), list)) {
        whyNot = "the helper did not answer ping or tools/list";
        return false;
    }
    sizes.ping = ping.replyBytes;
    sizes.toolsList = list.replyBytes;
    return true;
}

std::string formattedGoal(double goal) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", goal);
    return text;
}

int metIf(bool condition) { return condition ? 1 : 0; }

double ratioOf(double helper, double floor) { return helper >= 0 && floor > 0 ? helper / floor : -1; }

// Goals on helper/floor; a figure that is missing misses the goal.
int ratioAtMost(double helper, double floor, double limit) {
    const double ratio = ratioOf(helper, floor);
    return metIf(ratio >= 0 && ratio <= limit);
}
int ratioAtLeast(double helper, double floor, double limit) { return metIf(ratioOf(helper, floor) >= limit); }

// Start-up: spawn to initialize reply, runs of the two alternating.
void measureStartup(const Setup& setup, const ReplySizes& sizes, Report& report) {
    const ServerCommand floor = setup.floorWith(sizes.initialize);
    std::vector<double> helperTimes, floorTimes;
    for (int run = 0; run < setup.counts.startupRuns; ++run) {
        const double helper = startupSeconds(setup.helper);
        const double floorSeconds = startupSeconds(floor);
        if (helper >= 0) helperTimes.push_back(helper);
        if (floorSeconds >= 0) floorTimes.push_back(floorSeconds);
    }
    const double helper = helperTimes.empty() ? -1 : median(helperTimes) * 1e3;
    const double floorMs = floorTimes.empty() ? -1 : median(floorTimes) * 1e3;
    report.add({"startup_ms", helper, floorMs, 3, "ratio<=1.6", ratioAtMost(helper, floorMs, 1.6)});
}

std::vector<std::string> pingLines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(pingLine(firstId + static_cast<long>(i % 900000)));
    return lines;
}

double medianRate(kit::ChildProcess& server, const std::string& block, std::size_t lines, int rounds) {
    std::vector<double> rates;
    for (int round = 0; round < rounds; ++round) {
        const double seconds = pipelinedSeconds(server, block, lines);
        if (seconds <= 0) return -1;
        rates.push_back(static_cast<double>(lines) / seconds);
    }
    return median(rates);
}

// What the sessions of one program gave.
struct ProtocolFigures {
    std::vector<double> roundTrips;  // seconds, pooled over the sessions
    std::vector<double> pingRates;   // per session
    std::vector<double> listRates;   // per session
    double rssAfterInitKiB = -1;     // of the first session
    double hwmEndKiB = -1;           // the highest at a session's end
};

void noteHwm(const kit::ChildProcess& server, ProtocolFigures& figures) {
    figures.hwmEndKiB = std::max(figures.hwmEndKiB, static_cast<double>(kit::memoryKiB(server.pid(), "VmHWM")));
}

void noteRss(const kit::ChildProcess& server, ProtocolFigures& figures) {
    if (figures.rssAfterInitKiB < 0) figures.rssAfterInitKiB = static_cast<double>(kit::memoryKiB(server.pid(), "VmRSS"));
}

// Sequential then pipelined pings on one server process.
void measurePings(kit::ChildProcess& server, const Counts& counts, ProtocolFigures& figures) {
    const std::vector<std::string> lines = pingLines(counts.roundTrips);
    roundTripSeconds(server, std::vector<std::string>(lines.begin(), lines.begin() + lines.size() / 10));
    const std::vector<double> trips = roundTripSeconds(server, lines);
    figures.roundTrips.insert(figures.roundTrips.end(), trips.begin(), trips.end());
    const std::string block = linesBlock(firstId, counts.pipelinedPings, pingLine);
    const double rate = medianRate(server, block, counts.pipelinedPings, counts.rounds);
    if (rate > 0) figures.pingRates.push_back(rate);
}

void measureToolsList(kit::ChildProcess& server, const Counts& counts, ProtocolFigures& figures) {
    const std::string block = linesBlock(firstId, counts.pipelinedLists, toolsListLine);
    const double rate = medianRate(server, block, counts.pipelinedLists, counts.rounds);
    if (rate > 0) figures.listRates.push_back(rate);
}

// One session of the helper: every method on one process.
void runHelperSession(const Setup& setup, ProtocolFigures& helper, Report& report) {
    std::string whyNot;
    std::size_t replyBytes = 0;
    auto server = startInitialized(setup.helper, replyBytes, whyNot);
    if (!server) {
        report.note(whyNot);
        return;
    }
    noteRss(*server, helper);
    measurePings(*server, setup.counts, helper);
    measureToolsList(*server, setup.counts, helper);
    noteHwm(*server, helper);
}

// One session of the floor: a process for each reply size.
void runFloorSession(const Setup& setup, const ReplySizes& sizes, ProtocolFigures& floor, Report& report) {
    std::string whyNot;
    std::size_t replyBytes = 0;
    if (auto server = startInitialized(setup.floorWith(sizes.ping), replyBytes, whyNot)) {
        noteRss(*server, floor);
        measurePings(*server, setup.counts, floor);
        noteHwm(*server, floor);
    } else {
        report.note(whyNot);
    }
    if (auto server = startInitialized(setup.floorWith(sizes.toolsList), replyBytes, whyNot)) {
        measureToolsList(*server, setup.counts, floor);
    } else {
        report.note(whyNot);
    }
}

// The protocol's own methods, helper and floor side by side.
void measureProtocol(const Setup& setup, const ReplySizes& sizes, Report& report) {
    ProtocolFigures helper, floor;
    // Which of the two runs first shifts the figures of both (the machine
    // is warmer or colder for the second), so the order alternates.
    for (int session = 0; session < setup.counts.sessions; ++session) {
        if (session % 2 == 0) {
            runHelperSession(setup, helper, report);
            runFloorSession(setup, sizes, floor, report);
        } else {
            runFloorSession(setup, sizes, floor, report);
            runHelperSession(setup, helper, report);
        }
    }
    const auto micros = [](const std::vector<double>& trips, double fraction) {
        return trips.empty() ? -1 : percentile(trips, fraction) * 1e6;
    };
    const auto medianOrNone = [](const std::vector<double>& values) { return values.empty() ? -1 : median(values); };
    const double helperP50 = micros(helper.roundTrips, 0.5);
    const double floorP50 = micros(floor.roundTrips, 0.5);
    const double helperPings = medianOrNone(helper.pingRates), floorPings = medianOrNone(floor.pingRates);
    const double helperLists = medianOrNone(helper.listRates), floorLists = medianOrNone(floor.listRates);
    report.add({"ping_rtt_p50_us", helperP50, floorP50, 1, "ratio<=1.1", ratioAtMost(helperP50, floorP50, 1.1)});
    report.add({"ping_rtt_p99_us", micros(helper.roundTrips, 0.99), micros(floor.roundTrips, 0.99), 1, "", -1});
    // The helper sends the replies of a pass in one buffer; the floor pays
    // a write for each reply.
    report.add({"ping_pipelined_per_s", helperPings, floorPings, 0, "ratio>=1.2",
                ratioAtLeast(helperPings, floorPings, 1.2)});
    report.add({"tools_list_pipelined_per_s", helperLists, floorLists, 0, "ratio>=1.2",
                ratioAtLeast(helperLists, floorLists, 1.2)});
    report.add({"rss_after_init_KiB", helper.rssAfterInitKiB, floor.rssAfterInitKiB, 0, "<=" + formattedGoal(rssGoalKiB),
                metIf(helper.rssAfterInitKiB >= 0 && helper.rssAfterInitKiB <= rssGoalKiB)});
    report.add({"hwm_end_KiB", helper.hwmEndKiB, floor.hwmEndKiB, 0, "", -1});
}

// A helper connected to the bench peer: initialized, and one small call
// answered by the peer (which makes the connection).
std::unique_ptr<kit::ChildProcess> startConnectedHelper(const Setup& setup, std::string& whyNot) {
    std::size_t replyBytes = 0;
    auto helper = startInitialized(setup.helper, replyBytes, whyNot);
    if (!helper) return nullptr;
    std::string reply;
    if (!helper->write(graphCallLine(2, "warm-up")) || !helper->readLine(reply, 10) ||
        reply.find("\"structuredContent\":{\"ok\":true}") == std::string::npos) {
        whyNot = "the helper did not reach the bench peer: " + reply.substr(0, 300);
        return nullptr;
    }
    return helper;
}

struct LargeFigures {
    double seconds = -1;
    double hwmKiB = -1;
    double rssBeforeKiB = -1;
    std::size_t replyBytes = 0;
};

// Peak memory over the answer's size, the baseline of a connected helper
// included: the reply leaves in pieces as it is made, so the answer's line
// is what the helper holds beside its baseline.
constexpr double peakPerSizeGoal = 3.5;
// Growth while forwarding over the answer's size.
constexpr double growthPerSizeGoal = 0.25;

double millis(double seconds) { return seconds < 0 ? -1 : seconds * 1e3; }

// What a reply must hold to count: at least `minimumBytes`, and `headText`
// among its first bytes (nothing for the floor, whose replies are blank).
struct ExpectedReply {
    std::size_t minimumBytes = 1;
    std::string headText;
};

// A successful tool result whose text is the answer's JSON text.
const char successfulResultHead[] = "\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"{";

// `repeats` times the same request; the median time, and the process's peak
// memory afterwards.
bool timeRepeated(kit::ChildProcess& server, const std::string& line, int repeats, const ExpectedReply& expected,
                  LargeFigures& figures, std::string& whyNot) {
    figures.rssBeforeKiB = static_cast<double>(kit::memoryKiB(server.pid(), "VmRSS"));
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        TimedReply reply;
        if (!timedRequest(server, line, reply) || reply.replyBytes < expected.minimumBytes ||
            reply.head.find(expected.headText) == std::string::npos) {
            whyNot = "unexpected or missing reply (" + std::to_string(reply.replyBytes) + " bytes): " + reply.head;
            return false;
        }
        times.push_back(reply.seconds);
        figures.replyBytes = reply.replyBytes;
    }
    figures.seconds = median(times);
    figures.hwmKiB = static_cast<double>(kit::memoryKiB(server.pid(), "VmHWM"));
    return true;
}

// The same request through a connected helper and through a floor with
// replies of the helper's reply size.
void timeThroughBoth(const Setup& setup, const std::string& label, const std::string& line, int repeats,
                     const ExpectedReply& expected, LargeFigures& helper, LargeFigures& floor, Report& report) {
    std::string whyNot;
    if (auto server = startConnectedHelper(setup, whyNot)) {
        if (!timeRepeated(*server, line, repeats, expected, helper, whyNot)) report.note(label + ": helper: " + whyNot);
    } else {
        report.note(label + ": " + whyNot);
    }
    if (helper.seconds < 0) return;
    std::size_t ignored = 0;
    if (auto server = startInitialized(setup.floorWith(helper.replyBytes), ignored, whyNot)) {
        if (!timeRepeated(*server, line, repeats, {helper.replyBytes, ""}, floor, whyNot)) {
            report.note(label + ": floor: " + whyNot);
        }
    }
}

std::string answerLabel(AnswerShape shape, std::size_t lineBytes) {
    return std::string("answer_") + shapeName(shape) + "_" + std::to_string(lineBytes / mebibyte) + "MiB";
}

// One answer size and shape; a fresh helper, so that its peak memory belongs
// to that answer alone.
void measureAnswer(const Setup& setup, AnswerShape shape, std::size_t lineBytes, LargeFigures& helper,
                   LargeFigures& floor, Report& report) {
    const std::string label = answerLabel(shape, lineBytes);
    const std::string line = graphCallLine(10, answerKey(shape, lineBytes));
    timeThroughBoth(setup, label, line, setup.counts.largeRepeats, {lineBytes, successfulResultHead}, helper, floor,
                    report);
    const double sizeKiB = static_cast<double>(lineBytes) / 1024;
    const auto perSize = [&](double kib) { return kib >= 0 ? kib / sizeKiB : -1; };
    const double hwmPerSize = perSize(helper.hwmKiB);
    const double growthPerSize = helper.hwmKiB >= 0 ? perSize(helper.hwmKiB - helper.rssBeforeKiB) : -1;
    report.add({label + "_ms", millis(helper.seconds), millis(floor.seconds), 1, "", -1});
    report.add({label + "_hwm/size", hwmPerSize, perSize(floor.hwmKiB), 2, "<=" + formattedGoal(peakPerSizeGoal),
                metIf(hwmPerSize >= 0 && hwmPerSize <= peakPerSizeGoal)});
    report.add({label + "_growth/size", growthPerSize, -1, 2, "<=" + formattedGoal(growthPerSizeGoal),
                metIf(growthPerSize >= 0 && growthPerSize <= growthPerSizeGoal)});
    if (helper.hwmKiB >= 0) {
        report.note(label + ": reply " + std::to_string(helper.replyBytes) + " bytes, helper peak " +
                    std::to_string(static_cast<long>(helper.hwmKiB) / kibibytesPerMebibyte) + " MiB");
    }
}

// Answers from the application through the helper to standard output, of
// each size and shape; the cost should grow in proportion to the size.
void measureLargeAnswers(const Setup& setup, const std::vector<std::size_t>& lineSizes, Report& report) {
    for (AnswerShape shape : {AnswerShape::String, AnswerShape::Records}) {
        std::vector<LargeFigures> helper(lineSizes.size()), floor(lineSizes.size());
        for (std::size_t i = 0; i < lineSizes.size(); ++i) {
            measureAnswer(setup, shape, lineSizes[i], helper[i], floor[i], report);
        }
        const auto growth = [](const std::vector<LargeFigures>& figures) {
            const double first = figures.front().seconds, last = figures.back().seconds;
            return first > 0 && last > 0 ? last / first : -1;
        };
        const double scale = growth(helper);
        const std::string name = std::string("answer_") + shapeName(shape) + "_" +
                                 std::to_string(lineSizes.back() / mebibyte) + "/" +
                                 std::to_string(lineSizes.front() / mebibyte) + "_time";
        report.add({name, scale, growth(floor), 2, "<=20", metIf(scale > 0 && scale <= 20)});
    }
}

// Request lines just under the 256 KiB limit, forwarded to the peer.
void measureLargeRequests(const Setup& setup, Report& report) {
    constexpr std::size_t requestBytes = 250 * 1024;
    const std::string line = paddedCallLine(11, requestBytes);
    LargeFigures helper, floor;
    timeThroughBoth(setup, "request_250KiB", line, setup.counts.requestRepeats,
                    {1, "\"structuredContent\":{\"ok\":true}"}, helper, floor, report);
    const double helperMs = millis(helper.seconds);
    const double floorMs = millis(floor.seconds);
    report.add({"request_250KiB_ms", helperMs, floorMs, 3, "ratio<=2.5", ratioAtMost(helperMs, floorMs, 2.5)});
}

// CPU time of a connected helper left alone (its beats go on).
void measureIdle(const Setup& setup, Report& report) {
    std::string whyNot;
    auto helper = startConnectedHelper(setup, whyNot);
    if (!helper) {
        report.note("idle: " + whyNot);
        return;
    }
    kit::sleepSeconds(0.5);
    const double statBefore = statCpuSeconds(helper->pid());
    const double schedBefore = schedCpuSeconds(helper->pid());
    kit::sleepSeconds(setup.counts.idleSeconds);
    const double statAfter = statCpuSeconds(helper->pid());
    const double statMs = statBefore >= 0 && statAfter >= 0 ? (statAfter - statBefore) * 1e3 : -1;
    const double schedAfter = schedCpuSeconds(helper->pid());
    const double schedMs = schedBefore >= 0 && schedAfter >= 0 ? (schedAfter - schedBefore) * 1e3 : -1;
    const std::string seconds = std::to_string(static_cast<int>(setup.counts.idleSeconds));
    report.add({"idle_cpu_" + seconds + "s_ms_stat", statMs, -1, 1, "<=20", metIf(statMs >= 0 && statMs <= 20)});
    if (schedMs >= 0) {
        report.add({"idle_cpu_" + seconds + "s_ms_sched", schedMs, -1, 2, "<=20", metIf(schedMs <= 20)});
    }
}

bool isBenchmarkOption(const char* argument) { return std::strncmp(argument, "--benchmark_", 12) == 0; }

// Nothing could be measured. The failure shows in the summary (run-all ends
// at a program that fails, and would not print the other benchmarks' table).
int reportSetupFailure(const std::string& whyNot) {
    std::printf("e2e_bench: nothing measured: %s\n", whyNot.c_str());
    std::printf("RATIO e2e/setup met NO\n");
    return 0;
}

// Starts the bundle's application, the bench peer, with answers of the given
// line sizes prepared, and waits until it listens. The peer ends (removing
// its socket) when its standard input ends; the bundle removes a socket that
// a killed peer left.
std::unique_ptr<kit::ChildProcess> startBenchPeer(const kit::TempBundle& bundle,
                                                  const std::vector<std::size_t>& answerLineBytes,
                                                  std::string& whyNot) {
    if (!kit::ensureSocketFolder(whyNot)) return nullptr;
    std::vector<std::string> arguments{bundle.socketPath()};
    for (std::size_t bytes : answerLineBytes) arguments.push_back(std::to_string(bytes));
    auto peer = std::make_unique<kit::ChildProcess>(bundle.appPath(), arguments, kit::ChildProcess::Errors::Shared);
    std::string line;
    if (!peer->started() || !peer->readLine(line, 5) || line != "ready") {
        whyNot = "the bench peer did not come up at " + bundle.socketPath();
        return nullptr;
    }
    return peer;
}

}  // namespace

int main(int argc, char** argv) {
    // A server that ends while the benchmark writes to it must fail the
    // write, not end the benchmark.
    signal(SIGPIPE, SIG_IGN);

    Counts counts;
    std::string helperProgram = kit::builtHelperPath();
    bool answersOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            counts = quickCounts();
        } else if (std::strncmp(argv[i], "--helper=", 9) == 0) {
            helperProgram = argv[i] + 9;
        } else if (std::strcmp(argv[i], "--answers-only") == 0) {
            answersOnly = true;
        } else if (!isBenchmarkOption(argv[i])) {
            std::fprintf(stderr, "usage: e2e_bench [--quick] [--helper=PATH] [--answers-only] [--benchmark_...]\n");
            return 2;
        }
    }

    kit::TempBundle::Options options;
    options.identifier = "bench.kestrum." + std::to_string(getpid());
    options.version = "0.0-bench";
    options.helper = helperProgram;
    options.application = KST_BENCH_PEER_PATH;
    const kit::TempBundle bundle(options);
    std::string whyNot;
    if (!bundle.ready(whyNot)) return reportSetupFailure(whyNot);
    const Setup setup{{bundle.helperPath(), {}}, KST_BENCH_FLOOR_PATH, counts};

    ReplySizes sizes;
    if (!measureReplySizes(setup, sizes, whyNot)) return reportSetupFailure(whyNot);

    Report report;
    if (!answersOnly) {
        measureStartup(setup, sizes, report);
        measureProtocol(setup, sizes, report);
    }

    const std::vector<std::size_t> answerSizes{1 * mebibyte, 4 * mebibyte, 16 * mebibyte};
    if (const auto peer = startBenchPeer(bundle, answerSizes, whyNot)) {
        measureLargeAnswers(setup, answerSizes, report);
        measureLargeRequests(setup, report);
        if (!answersOnly) measureIdle(setup, report);
        peer->finish(3);
    } else {
        report.note("no measurements through the application socket: " + whyNot);
    }

    std::printf("kestrum-mcp end to end, beside a floor program with replies of the same size\n");
    report.printTable();
    report.printRatioLines();
    return 0;
}
