#include "server/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace kst::standin {

namespace {

// Same user only. The socket folder is closed to everybody else already;
// this also keeps out a peer that got hold of a descriptor some other way.
bool peerIsSameUser(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == geteuid();
}

Client clientOf(const Json& message) {
    const Json& c = message.get("client");
    return Client{std::string(c.get("name").textOrEmpty()), std::string(c.get("version").textOrEmpty())};
}

}  // namespace

double monotonicNow() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Server::Server(Studio& studio, int listenFd, int stopFd, ServerLimits limits)
    : studio_(studio), listenFd_(listenFd), stopFd_(stopFd), limits_(limits) {}

Server::~Server() {
    for (auto& [id, c] : connections_) ::close(c.fd);
}

int Server::run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    for (;;) {
        fds.clear();
        ids.clear();
        fds.push_back(pollfd{stopFd_, POLLIN, 0});
        // At the connection limit the listener waits in its backlog instead
        // of accepting and failing over and over.
        short listenEvents = connections_.size() < bounds::maxConnections ? POLLIN : 0;
        fds.push_back(pollfd{listenFd_, listenEvents, 0});
        bool work = false;
        for (auto& [id, c] : connections_) {
            short events = 0;
            // Reading goes on while lines wait to be handled, as it does while
            // answers wait to be sent: the helper holds back its input while
            // its calls wait for us, and takes a connection that takes
            // nothing for seconds for a wedged one. Only an unhandled
            // backlog far beyond any session pauses it, until the lines
            // before it are handled.
            if (c.input.size() - c.handled <= bounds::maxPendingInput) events |= POLLIN;
            if (c.sent < c.output.size()) events |= POLLOUT;
            work |= c.linesWaiting;
            fds.push_back(pollfd{c.fd, events, 0});
            ids.push_back(id);
        }
        int ready = poll(fds.data(), fds.size(), work ? 0 : pollTimeoutMs(monotonicNow()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents != 0) return 0;
        if (fds[1].revents & POLLIN) acceptConnections();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const short revents = fds[i + 2].revents;
            if (revents == 0) continue;
            auto it = connections_.find(ids[i]);
            if (it == connections_.end()) continue;
            bool alive = true;
            if (revents & (POLLIN | POLLHUP | POLLERR)) alive = readFrom(it->second);
            if (alive && (revents & POLLOUT)) alive = flush(it->second);
            if (!alive) close(ids[i]);
        }
        handleWaitingLines();
        runDueCalls(monotonicNow());
        keepWithinBound();
    }
}

void Server::handleWaitingLines() {
    std::vector<std::uint64_t> gone;
    for (auto& [id, c] : connections_) {
        processLines(id, c);
        if (!flush(c)) gone.push_back(id);
    }
    for (std::uint64_t id : gone) close(id);
}

void Server::acceptConnections() {
    while (connections_.size() < bounds::maxConnections) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN: none left; anything else: try again next pass
        if (!peerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        Connection c;
        c.fd = fd;
        connections_.emplace(nextConnection_++, std::move(c));
    }
}

bool Server::readFrom(Connection& c) {
    char buffer[bounds::readBytes];
    for (int round = 0; round < bounds::readsPerPass; ++round) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        c.input.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    return true;
}

void Server::processLines(std::uint64_t id, Connection& c) {
    std::size_t start = c.handled;
    int handled = 0;
    c.linesWaiting = false;
    for (;;) {
        std::size_t end = c.input.find('\n', std::max(start, c.scanned));
        if (end == std::string::npos) break;
        if (handled == bounds::maxLinesPerPass) {
            c.linesWaiting = true;
            break;
        }
        if (c.discarding) {
            c.discarding = false;
        } else {
            handleLine(id, c, std::string_view(c.input).substr(start, end - start));
            ++handled;
        }
        start = end + 1;
    }
    c.handled = start;
    // Remember how far the rest is known to hold no line feed, so that a
    // long line arriving in pieces is scanned once, not once per piece.
    c.scanned = c.linesWaiting ? c.handled : c.input.size();
    // Handled lines go only once they are at least half of the buffer, so
    // a long run of pipelined lines is moved a bounded number of times
    // rather than once per pass.
    if (c.handled > 0 && c.handled >= c.input.size() / 2) {
        c.input.erase(0, c.handled);
        c.scanned -= c.handled;
        c.handled = 0;
        // Nor is the room of a long line kept once it is handled.
        if (c.input.empty() && c.input.capacity() > bounds::idleBufferCapacity) c.input.shrink_to_fit();
    }
    if (c.scanned - c.handled > bounds::maxLineBytes) {
        // An endless line would only eat memory; it is dropped whole, up
        // to its line feed.
        c.input.clear();
        c.input.shrink_to_fit();
        c.handled = 0;
        c.scanned = 0;
        c.discarding = true;
    }
}

bool Server::flush(Connection& c) {
    while (c.sent < c.output.size()) {
        ssize_t n = send(c.fd, c.output.data() + c.sent, c.output.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        c.sent += static_cast<std::size_t>(n);
    }
    if (c.sent == c.output.size()) {
        c.output.clear();
        // A burst's backlog is not kept reserved for the rest of the session.
        if (c.output.capacity() > bounds::idleBufferCapacity) c.output.shrink_to_fit();
        c.sent = 0;
    } else if (c.sent >= c.output.size() / 2) {
        // What the peer took goes only once it is at least half of the
        // buffer, so a large backlog is moved a bounded number of times
        // rather than once per send.
        c.output.erase(0, c.sent);
        c.sent = 0;
    }
    // A peer that has left this much unread is not coming back for it.
    return c.output.size() - c.sent <= limits_.connectionOutput;
}

void Server::handleLine(std::uint64_t id, Connection& c, std::string_view line) {
    bool ok = false;
    Json message = Json::parse(line.data(), line.size(), &ok);
    if (!ok || message.kind() != Json::Object) return;
    const Json& callId = message.get("call");
    if (callId.kind() != Json::Null) {
        const double hold = Studio::holdSeconds(std::string(message.get("tool").textOrEmpty()), message.get("arguments"));
        const double now = monotonicNow();
        if (hold > 0) {
            held_.hold(id, callId.dump(), line, now + hold);
            return;
        }
        carryOut(c, message, now);
        return;
    }
    const Json& cancelled = message.get("cancel");
    if (cancelled.kind() != Json::Null) held_.cancel(id, cancelled.dump());
    // hello, beat and anything else need nothing.
}

void Server::carryOut(Connection& c, const Json& message, double now) {
    ToolAnswer a = studio_.call(std::string(message.get("tool").textOrEmpty()), message.get("arguments"),
                                clientOf(message), now);
    Json line(Json::Object);
    line.set("call", message.get("call"));
    line.set("answer", std::move(a.answer));
    line.set("text", Json(std::move(a.text)));
    line.dumpTo(c.output);
    c.output += '\n';
}

void Server::runDueCalls(double now) {
    for (const HeldCalls::Call& call : held_.takeDue(now)) {
        auto it = connections_.find(call.connection);
        if (it == connections_.end()) continue;
        bool ok = false;
        const Json message = Json::parse(call.line.data(), call.line.size(), &ok);
        if (!ok) continue;  // it parsed when it came, so this never happens
        carryOut(it->second, message, now);
        if (!flush(it->second)) close(call.connection);
    }
}

std::size_t Server::heldBy(std::uint64_t id, const Connection& c) const {
    return (c.input.size() - c.handled) + (c.output.size() - c.sent) + held_.bytesOf(id);
}

void Server::keepWithinBound() {
    std::size_t total = 0;
    for (const auto& [id, c] : connections_) total += heldBy(id, c);
    while (total > limits_.allConnections) {
        std::uint64_t most = 0;
        std::size_t mostBytes = 0;
        for (const auto& [id, c] : connections_) {
            const std::size_t bytes = heldBy(id, c);
            if (bytes > mostBytes) most = id, mostBytes = bytes;
        }
        if (mostBytes == 0) break;
        close(most);
        total -= mostBytes;
    }
}

void Server::close(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    ::close(it->second.fd);
    connections_.erase(it);
    // A peer that went away gets none of its pending answers.
    held_.dropConnection(id);
}

int Server::pollTimeoutMs(double now) const {
    if (held_.empty()) return -1;
    double ms = std::ceil((held_.nextDue() - now) * 1000);
    return ms <= 0 ? 0 : ms > 60000 ? 60000 : static_cast<int>(ms);
}

}  // namespace kst::standin
