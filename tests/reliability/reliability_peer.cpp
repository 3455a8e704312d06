// kestrum-reliability-peer: a stand-in application for the reliability tests,
// with the behaviours the scriptable test peer does not have. Put into a
// bundle as its application, it listens at that bundle's socket and keeps the
// same files as the test peer in <bundle>/Contents/Resources/ (so the e2e
// support finds and ends it): peer-starts, peer.pid, peer-log; the scenario
// comes from peer-scenario. Scenario words:
//   echo       answer every call at once (the default)
//   shuffle N  hold the answers until N are held, then send them all in a
//              random order (also those of calls cancelled meanwhile)
//   deaf       accept connections but never read from them
//   half       answer each call with the first half of its answer line only
//   stale N    on every new connection, first send answers for calls 1..N
// Before it opens or changes anything it records what it was started with in
// peer-inherited, one "<key>\t<value>" line each: "argv0", "session" (its
// session id), "ignored" (the SigIgn mask of /proc/self/status, in hex) and
// "fd<N>" with the target of every open descriptor N.
// SIGTERM, SIGINT or SIGHUP end it; it removes its socket and pid file.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/platform.h"

namespace {

using kst::Json;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

struct Scenario {
    long shuffleCount = 0;
    bool deaf = false;
    bool half = false;
    long staleCount = 0;
};

bool parseScenario(const std::vector<std::string>& words, Scenario& scenario) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "echo") continue;
        if (word == "deaf") {
            scenario.deaf = true;
        } else if (word == "half") {
            scenario.half = true;
        } else if ((word == "shuffle" || word == "stale") && i + 1 < words.size()) {
            (word == "shuffle" ? scenario.shuffleCount : scenario.staleCount) = std::atol(words[++i].c_str());
        } else {
            std::fprintf(stderr, "kestrum-reliability-peer: unknown scenario word %s\n", word.c_str());
            return false;
        }
    }
    return true;
}

double monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeToFile(const std::string& path, const std::string& text, int mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

void appendToFile(const std::string& path, const std::string& text) { writeToFile(path, text, O_APPEND); }

// Readers never see the file half written.
void writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    writeToFile(partial, text, O_TRUNC);
    ::rename(partial.c_str(), path.c_str());
}

// Every descriptor open at this moment, with what it refers to; the
// directory stream used for the listing is left out.
std::string inheritedDescriptors() {
    std::string lines;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return lines;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        lines += "fd" + std::string(entry->d_name) + "\t" + std::string(target, length > 0 ? length : 0) + "\n";
    }
    ::closedir(folder);
    return lines;
}

// The mask of ignored signals, as the kernel shows it.
std::string ignoredSignals() {
    std::istringstream status(readFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
    }
    return "";
}

// What the process was started with, before it changes any of it.
std::string inheritance(const char* argv0) {
    return "argv0\t" + std::string(argv0) + "\nsession\t" + std::to_string(::getsid(0)) + "\nignored\t" +
           ignoredSignals() + "\n" + inheritedDescriptors();
}

std::string ownExecutable() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string answerLine(double call, const std::string& tool, const Json& arguments) {
    Json answer;
    answer.set("tool", Json(tool));
    answer.set("arguments", arguments);
    Json line;
    line.set("call", Json(call));
    line.set("answer", std::move(answer));
    line.set("text", Json("peer answered " + tool));
    return line.dump() + "\n";
}

// Serves every connection from one poll loop. Its sends never block: what a
// connection cannot take yet waits in that connection's queue while the
// loop goes on reading, as the application does. (Two sides that both block
// in send without reading would wait for each other for ever.)
class Server {
public:
    Server(int listenFd, const Scenario& scenario, int logFd) : listenFd_(listenFd), scenario_(scenario), logFd_(logFd) {}

    void run() {
        while (!stopRequested) {
            std::vector<pollfd> waits{{listenFd_, POLLIN, 0}};
            for (const auto& [fd, connection] : connections_) {
                short events = scenario_.deaf ? 0 : POLLIN;
                if (!connection.outgoing.empty()) events |= POLLOUT;
                waits.push_back({fd, events, 0});
            }
            if (::poll(waits.data(), waits.size(), 100) <= 0) continue;
            if (waits[0].revents & POLLIN) accept();
            for (std::size_t i = 1; i < waits.size(); ++i) {
                if (waits[i].revents & POLLOUT) flush(waits[i].fd);
                const bool ended = (waits[i].revents & (POLLERR | POLLHUP)) != 0;
                if (scenario_.deaf && ended) {
                    close(waits[i].fd);
                } else if (!scenario_.deaf && (ended || (waits[i].revents & POLLIN))) {
                    readFrom(waits[i].fd);
                }
            }
        }
    }

private:
    struct Connection {
        std::string received;  // bytes not yet ending in "\n"
        std::string outgoing;  // bytes the socket did not take yet
    };
    struct Held {
        int fd;
        std::string bytes;
    };

    void accept() {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        connections_[fd] = Connection{};
        log("#accept");
        for (long call = 1; call <= scenario_.staleCount; ++call) {
            queue(fd, answerLine(static_cast<double>(call), "stale", Json(Json::Object)));
        }
    }

    void readFrom(int fd) {
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (got <= 0) {
            close(fd);
            return;
        }
        auto found = connections_.find(fd);
        if (found == connections_.end()) return;
        std::string& received = found->second.received;
        received.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        std::vector<std::string> lines;
        for (std::size_t feed; (feed = received.find('\n', start)) != std::string::npos; start = feed + 1) {
            lines.push_back(received.substr(start, feed - start));
        }
        received.erase(0, start);
        for (const std::string& line : lines) handleLine(fd, line);
    }

    void handleLine(int fd, const std::string& line) {
        log(line);
        const Json message = Json::parse(line.data(), line.size());
        const Json& call = message.get("call");
        if (call.kind != Json::Number) return;  // hello, beat, cancel
        std::string bytes = answerLine(call.number, message.get("tool").textOrEmpty(), message.get("arguments"));
        if (scenario_.half) {
            queue(fd, bytes.substr(0, bytes.size() / 2));
        } else if (scenario_.shuffleCount > 0) {
            hold(fd, std::move(bytes));
        } else {
            queue(fd, bytes);
        }
    }

    void hold(int fd, std::string bytes) {
        held_.push_back({fd, std::move(bytes)});
        if (static_cast<long>(held_.size()) < scenario_.shuffleCount) return;
        std::mt19937 order(20240611);
        std::shuffle(held_.begin(), held_.end(), order);
        for (const Held& answer : held_) queue(answer.fd, answer.bytes);
        held_.clear();
    }

    void queue(int fd, const std::string& bytes) {
        auto found = connections_.find(fd);
        if (found == connections_.end()) return;
        found->second.outgoing += bytes;
        flush(fd);
    }

    void flush(int fd) {
        auto found = connections_.find(fd);
        if (found == connections_.end()) return;
        std::string& outgoing = found->second.outgoing;
        std::size_t sent = 0;
        while (sent < outgoing.size()) {
            const ssize_t n = ::send(fd, outgoing.data() + sent, outgoing.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // full for now (or gone: the next receive says so)
            sent += static_cast<std::size_t>(n);
        }
        outgoing.erase(0, sent);
    }

    void close(int fd) {
        connections_.erase(fd);
        ::close(fd);
        log("#eof");
    }

    void log(const std::string& text) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%.6f\t", monotonicNow());
        const std::string line = stamp + text + "\n";
        const ssize_t written = ::write(logFd_, line.data(), line.size());
        (void)written;
    }

    int listenFd_;
    Scenario scenario_;
    int logFd_;
    std::map<int, Connection> connections_;
    std::vector<Held> held_;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "kestrum-reliability-peer: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int, char** argv) {
    const std::string inherited = inheritance(argv[0]);
    const std::string exe = ownExecutable();
    const std::size_t cut = exe.rfind("/Contents/MacOS/");
    if (cut == std::string::npos) return fail("not inside a bundle");
    const std::string bundle = exe.substr(0, cut);
    const std::string resources = bundle + "/Contents/Resources/";
    ::mkdir(resources.c_str(), 0755);
    writeFileAtomically(resources + "peer-inherited", inherited);
    appendToFile(resources + "peer-starts", std::to_string(::getpid()) + "\n");

    std::vector<std::string> words;
    std::istringstream scenarioText(readFile(resources + "peer-scenario"));
    for (std::string word; scenarioText >> word;) words.push_back(word);
    Scenario scenario;
    if (!parseScenario(words, scenario)) return 2;

    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signalNumber, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const std::string identifier = kst::platform::readBundle(bundle).identifier;
    const passwd* user = ::getpwuid(::getuid());
    if (identifier.empty() || user == nullptr) return fail("no identifier or no home folder");
    const std::string socketPath =
        std::string(user->pw_dir) + "/Library/Application Support/Kestrum/Assistant/" + identifier;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return fail("socket path too long");
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    struct stat existing {};
    if (::lstat(socketPath.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(socketPath.c_str());
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 128) != 0) {
        return fail("cannot listen at " + socketPath + ": " + std::strerror(errno));
    }
    struct stat bound {};
    ::lstat(socketPath.c_str(), &bound);

    const int logFd = ::open((resources + "peer-log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    writeFileAtomically(resources + "peer.pid", std::to_string(::getpid()) + "\n");

    Server(listenFd, scenario, logFd).run();

    // Only our own socket file goes: a later instance may have replaced it.
    struct stat now {};
    if (::lstat(socketPath.c_str(), &now) == 0 && now.st_ino == bound.st_ino && now.st_dev == bound.st_dev) {
        ::unlink(socketPath.c_str());
    }
    ::unlink((resources + "peer.pid").c_str());
    return 0;
}
