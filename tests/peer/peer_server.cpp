#include "peer_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>

#include "json/json.h"

namespace kst::peer {

// Seconds as a double, unaffected by changes to the wall clock. Due times, chatter and log stamps
// share this clock, so they can be compared.
double monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

namespace {

// Lines that must answer nothing: not JSON, not an object, no usable call,
// a call nobody made, and a cut-off answer to a real call.
std::string garbageLines(double call) {
    std::string lines;
    lines += "not json\n";
    lines += "\n";
    lines += "\r\n";
    lines += "[1,2,3]\n";
    lines += "{\"call\":-1,\"answer\":{\"x\":1}}\n";
    lines += "{\"call\":\"abc\",\"answer\":{}}\n";
    lines += "{\"call\":987654321,\"answer\":{}}\n";
    // This number and the next lie outside the signed 64-bit range, about 9.22e18 either way, so a
    // reader has to check the range before converting them to an integer.
    lines += "{\"call\":1e300,\"answer\":{}}\n";
    lines += "{\"call\":-9.3e18,\"answer\":{}}\n";
    lines += "{\"answer\":{}}\n";
    // Carries the real call number but ends inside a string: for call 7 the line is
    // {"call":7,"answer":{"cut. The newline completes the line, so the reader must reject it
    // rather than wait for more, and still accept the true answer that follows.
    std::string cut = "{\"call\":";
    appendNumberText(call, cut);
    cut += ",\"answer\":{\"cut";
    lines += cut + "\n";
    return lines;
}

// One answer line, echoing what was called.
std::string answerText(const Json& callValue, const std::string& tool, const Json& arguments) {
    Json answer;
    answer.set("tool", Json(tool));
    answer.set("arguments", arguments);
    Json line;
    line.set("call", callValue);
    line.set("answer", std::move(answer));
    line.set("text", Json("peer answered " + tool));
    return line.dump() + "\n";
}

}  // namespace

PeerServer::PeerServer(const kit::ListeningSocket& listener, const Scenario& scenario, int logFd)
    : listener_(listener), scenario_(scenario), logFd_(logFd) {}

void PeerServer::run(const volatile std::sig_atomic_t& stopRequested) {
    while (!stopRequested) {
        std::vector<pollfd> waits;
        waits.push_back({listener_.fd(), POLLIN, 0});
        for (const auto& [fd, connection] : connections_) {
            // A deaf peer still watches for the hang-up. Linux reports
            // POLLHUP whatever was asked, but XNU's poll registers a read
            // filter only when POLLIN, POLLPRI or POLLHUP is asked for, and
            // with no events watches nothing; with POLLHUP the filter's end
            // of file comes back as POLLHUP. Bytes waiting fire that filter
            // too and give no event: poll then waits out its time-out, so
            // the hang-up is seen at the next pass.
            short events = scenario_.deaf ? POLLHUP : POLLIN;
            // A slow reader waits for its next turn (watching for the
            // hang-up meanwhile, as a deaf one does).
            if (scenario_.readRate > 0 && monotonicNow() < connection.nextRead) events = POLLHUP;
            if (!connection.outgoing.empty()) events |= POLLOUT;
            waits.push_back({fd, events, 0});
        }

        const int ready = ::poll(waits.data(), waits.size(), nextTimeoutMs());
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0) {
            if (waits[0].revents & POLLIN) acceptConnection();
            for (std::size_t i = 1; i < waits.size(); ++i) {
                const int fd = waits[i].fd;
                if (waits[i].revents & POLLOUT) flush(fd);
                const bool ended = (waits[i].revents & (POLLERR | POLLHUP)) != 0;
                if (scenario_.deaf && ended) {
                    closeConnection(fd, "#eof");
                } else if (!scenario_.deaf && (ended || (waits[i].revents & POLLIN))) {
                    readFrom(fd);
                }
            }
        }
        sendDue();
        chatter();
    }
}

void PeerServer::chatter() {
    if (scenario_.chatterMs <= 0) return;
    const double now = monotonicNow();
    if (now < nextChatter_) return;
    // Counted from now, not from the missed time, so a late round does not cause a burst.
    // nextChatter_ starts at 0, which makes the first round send at once.
    nextChatter_ = now + scenario_.chatterMs / 1000.0;
    std::vector<int> fds;
    for (const auto& entry : connections_) fds.push_back(entry.first);
    for (int fd : fds) queue(fd, "{}\n");
}

int PeerServer::nextTimeoutMs() const {
    int idleMs = 100;  // keeps the stop request noticed
    if (scenario_.chatterMs > 0) idleMs = std::min(idleMs, scenario_.chatterMs);
    if (scenario_.readRate > 0) idleMs = std::min(idleMs, 2);  // the next turn to read comes soon
    if (outgoing_.empty()) return idleMs;
    const double wait = outgoing_.front().due - monotonicNow();
    if (wait <= 0) return 0;
    return std::min(idleMs, static_cast<int>(std::ceil(wait * 1000)));
}

void PeerServer::acceptConnection() {
    const int fd = listener_.accept(true);
    if (fd < 0) return;
    connections_[fd] = Connection{};
    log("#accept");
    // These go out before anything is read from the new connection, so they answer calls it has
    // not made yet. A count of 3 sends calls 1, 2 and 3.
    for (int call = 1; call <= scenario_.staleCount; ++call) {
        queue(fd, answerText(Json(static_cast<double>(call)), "stale", Json(Json::Object)));
    }
}

void PeerServer::readFrom(int fd) {
    char buffer[65536];
    // A slow reader reads in turns of a read's worth at most (a second's
    // worth when that is less; turns no closer than 10 ms), spaced so that
    // the rate holds on average however late a turn came.
    std::size_t budget = sizeof buffer;
    if (scenario_.readRate > 0) {
        const double rate = scenario_.readRate;
        const double turn = std::clamp(sizeof buffer / rate, 0.01, 1.0);
        budget = static_cast<std::size_t>(rate * turn);
        const auto slow = connections_.find(fd);
        if (slow != connections_.end()) {
            const double now = monotonicNow();
            slow->second.nextRead = std::max(slow->second.nextRead, now - turn) + turn;
        }
    }
    std::string taken;
    while (budget > 0) {
        const std::size_t want = std::min(budget, sizeof buffer);
        const ssize_t got = ::recv(fd, buffer, want, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN && !taken.empty()) break;
        if (got < 0 && errno == EAGAIN) return;
        if (got <= 0 && !taken.empty()) break;  // the end is seen at the next turn
        if (got <= 0) {
            closeConnection(fd, "#eof");
            return;
        }
        taken.append(buffer, static_cast<std::size_t>(got));
        budget -= static_cast<std::size_t>(got);
        if (scenario_.readRate == 0) break;
    }
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    found->second.received.append(taken);

    // Lines are taken out first: handling one may close the connection.
    std::vector<std::string> lines;
    std::string& received = found->second.received;
    std::size_t start = 0;
    for (std::size_t feed; (feed = received.find('\n', start)) != std::string::npos; start = feed + 1) {
        lines.push_back(received.substr(start, feed - start));
    }
    received.erase(0, start);
    for (const std::string& line : lines) {
        if (connections_.count(fd) == 0) return;
        handleLine(fd, line);
    }
}

void PeerServer::handleLine(int fd, const std::string& line) {
    log(line);
    Connection& connection = connections_[fd];
    const Json message = Json::parse(line.data(), line.size());

    const Json& cancel = message.get("cancel");
    // Tested before "call", so a cancel message does not count towards closeAfter.
    if (cancel.kind() == Json::Number) {
        if (!scenario_.answerCancelled) dropCall(fd, cancel.number());
        return;
    }
    const Json& call = message.get("call");
    if (call.kind() != Json::Number) return;  // hello, beat, anything else

    // Counted before the silent check, so a silent peer can close too. With closeAfter 3, calls 1
    // and 2 are handled and the third closes the connection unanswered. The close destroys the
    // entry behind the connection reference, hence the immediate return.
    ++connection.calls;
    if (scenario_.closeAfter > 0 && connection.calls >= scenario_.closeAfter) {
        closeConnection(fd, "#closed");
        return;
    }
    if (scenario_.silent) return;
    // These two modes bypass answerCall, so delay, garbage, twice and call-as have no effect on
    // them. If both are set, half wins.
    if (scenario_.half || scenario_.shuffleCount > 0) {
        std::string bytes = answerText(Json(call.number()), std::string(message.get("tool").textOrEmpty()), message.get("arguments"));
        if (scenario_.half) {
            // The first half lacks the newline, so the receiver is left with an unfinished line:
            // 41 bytes become 20.
            queue(fd, bytes.substr(0, bytes.size() / 2));
        } else {
            hold(fd, std::move(bytes));
        }
        return;
    }
    answerCall(fd, connection, call.number(), std::string(message.get("tool").textOrEmpty()), message.get("arguments"));
}

// Works in three steps: the form of the call value, the shape of the line, then the time of
// sending. The numeric call is kept beside callValue for scheduling, so cancelling does not depend
// on the form sent.
void PeerServer::answerCall(int fd, Connection& connection, double call, const std::string& tool,
                            const Json& arguments) {
    Json callValue;
    if (scenario_.callForm == "fraction") {
        // Call 7 goes out as 7.9, which would match the real call if a reader merely truncated it.
        callValue = Json(call + 0.9);
    } else if (scenario_.callForm == "string") {
        std::string text;
        appendNumberText(call, text);
        callValue = Json(text);
    } else if (scenario_.callForm == "bool") {
        callValue = Json(call != 0);
    } else {
        callValue = Json(call);
    }

    std::string line;
    // The bytes cover a byte that UTF-8 never uses, a lone surrogate escape, a lead byte without
    // its continuation, an overlong slash and a code point above U+10FFFF. One literal is split
    // before "b" because a hex escape would swallow it as another digit.
    if (scenario_.illFormed) {
        // Written by hand: the writer would make these bytes well-formed.
        line = "{\"call\":" + callValue.dump() +
               ",\"answer\":{\"error\":{\"code\":\"E\xFF\",\"message\":\"\\ud800 \xC3\"},"
               "\"bytes\":\"a\xFF" "b\",\"over\":\"\xC0\xAF\",\"cut\":\"\xF4\x90\x80\x80\"},"
               "\"text\":\"unused\"}\n";
    } else if (scenario_.bare) {
        Json answerLine;
        answerLine.set("call", callValue);
        line = answerLine.dump() + "\n";
    } else if (scenario_.paddingBytes > 0) {
        Json answer;
        answer.set("tool", Json(tool));
        answer.set("arguments", arguments);
        answer.set("padding", Json(std::string(scenario_.paddingBytes, 'x')));
        Json answerLine;
        answerLine.set("call", callValue);
        answerLine.set("answer", std::move(answer));
        answerLine.set("text", Json("peer answered " + tool));
        line = answerLine.dump() + "\n";
    } else {
        line = answerText(callValue, tool, arguments);
    }

    std::string bytes;
    // Garbage goes in front, so the receiver must get past it to reach the answer.
    if (scenario_.garbage) bytes += garbageLines(call);
    bytes += line;
    if (scenario_.twice) bytes += line;

    const double due = monotonicNow() + scenario_.delayMs / 1000.0;
    if (scenario_.reverseBatch > 0) {
        connection.heldBack.push_back(bytes);
        // The batch is counted per connection. With 3, the answers to calls 1, 2 and 3 leave as 3,
        // 2, 1; a smaller group stays held until more calls arrive or the connection closes.
        if (static_cast<int>(connection.heldBack.size()) < scenario_.reverseBatch) return;
        for (auto held = connection.heldBack.rbegin(); held != connection.heldBack.rend(); ++held) {
            schedule(due, fd, call, *held);
        }
        connection.heldBack.clear();
        return;
    }
    schedule(due, fd, call, bytes);
}

void PeerServer::schedule(double due, int fd, double call, const std::string& bytes) {
    auto place = [&](double when, std::string piece) {
        Outgoing item{when, fd, call, std::move(piece)};
        // upper_bound inserts after items with the same due time, so they leave in the order they
        // were scheduled. The reversed batch relies on this, since its answers share one due time.
        auto after = std::upper_bound(outgoing_.begin(), outgoing_.end(), when,
                                      [](double t, const Outgoing& o) { return t < o.due; });
        outgoing_.insert(after, std::move(item));
    };
    if (!scenario_.splitBytes) {
        place(due, bytes);
        return;
    }
    // One byte per send, a little apart, so that the helper receives them in
    // separate reads.
    for (std::size_t i = 0; i < bytes.size(); ++i) place(due + 0.001 * static_cast<double>(i), bytes.substr(i, 1));
}

// The descriptor is compared too, because separate connections may use the same call number.
// Answers already handed to queue, or waiting in heldBack or held_, are not reached.
void PeerServer::dropCall(int fd, double call) {
    outgoing_.erase(std::remove_if(outgoing_.begin(), outgoing_.end(),
                                   [&](const Outgoing& o) { return o.fd == fd && o.call == call; }),
                    outgoing_.end());
}

void PeerServer::sendDue() {
    // Read once, so items falling due during the loop wait for the next round.
    const double now = monotonicNow();
    while (!outgoing_.empty() && outgoing_.front().due <= now) {
        Outgoing item = std::move(outgoing_.front());
        outgoing_.erase(outgoing_.begin());
        queue(item.fd, item.bytes);
    }
}

void PeerServer::hold(int fd, std::string bytes) {
    held_.push_back({fd, std::move(bytes)});
    // Counted over all connections, so one batch can mix answers for several of them. The fixed
    // seed repeats the same order from run to run with a given standard library.
    if (static_cast<int>(held_.size()) < scenario_.shuffleCount) return;
    std::mt19937 order(20240611);
    std::shuffle(held_.begin(), held_.end(), order);
    for (const Held& answer : held_) queue(answer.fd, answer.bytes);
    held_.clear();
}

void PeerServer::queue(int fd, const std::string& bytes) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    // Appending behind any leftover keeps the byte order; the flush then tries at once instead of
    // waiting a round.
    found->second.outgoing += bytes;
    flush(fd);
}

void PeerServer::flush(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    std::string& outgoing = found->second.outgoing;
    std::size_t sent = 0;
    while (sent < outgoing.size()) {
        // SIGPIPE is ignored: a connection that went away fails the send.
        const ssize_t n = ::send(fd, outgoing.data() + sent, outgoing.size() - sent, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // full for now (or gone: the next receive says so)
        sent += static_cast<std::size_t>(n);
    }
    // Removes just the part that was taken: if 3000 of 5000 bytes went out, 2000 stay and make run
    // ask for POLLOUT.
    outgoing.erase(0, sent);
}

void PeerServer::closeConnection(int fd, const char* marker) {
    // A second close of the same descriptor stops here, as its number may already belong to
    // something else. Scheduled items are removed before the close for the same reason: the next
    // accept may reuse the number.
    if (connections_.erase(fd) == 0) return;
    outgoing_.erase(std::remove_if(outgoing_.begin(), outgoing_.end(),
                                   [&](const Outgoing& o) { return o.fd == fd; }),
                    outgoing_.end());
    ::close(fd);
    log(marker);
}

void PeerServer::log(const std::string& text) {
    if (logFd_ < 0) return;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.6f\t", monotonicNow());
    std::string line = stamp + text + "\n";
    // One write per line: lines of concurrent writers never interleave.
    const ssize_t written = ::write(logFd_, line.data(), line.size());
    (void)written;
}

}  // namespace kst::peer
