// The server loop over a real socket: framing, ignored lines, held calls and
// cancellation, and peers that leave or do not read.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/server.h"
#include "studio_session.h"

namespace kst::standin::testing {
namespace {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/standin-server-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/socket";
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address = addressOf(path_);
        ASSERT_EQ(bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listenFd_, 16), 0);
        ASSERT_EQ(pipe(stopPipe_), 0);
        server_ = std::make_unique<Server>(studio_, listenFd_, stopPipe_[0], limits_);
        thread_ = std::thread([this] { status_ = server_->run(); });
    }

    void TearDown() override {
        ASSERT_EQ(write(stopPipe_[1], "x", 1), 1);
        thread_.join();
        EXPECT_EQ(status_, 0);
        server_.reset();
        close(listenFd_);
        close(stopPipe_[0]);
        close(stopPipe_[1]);
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }

    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    int connectClient() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = addressOf(path_);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    static void sendText(int fd, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
    }

    // The next line from `fd`, or "" when none comes within `timeoutMs`.
    std::string readLine(int fd, int timeoutMs) {
        std::string& buffer = buffers_[fd];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return "";
            char chunk[65536];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return "";
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    static std::string callLine(int id, const std::string& tool, const std::string& arguments) {
        return "{\"call\":" + std::to_string(id) + ",\"tool\":\"" + tool + "\",\"arguments\":" + arguments +
               ",\"client\":{\"name\":\"t\",\"version\":\"1\"}}\n";
    }

    ServerLimits limits_;  // a fixture of its own may set it before SetUp
    Studio studio_{"1.0", [](Consent, const std::string&) { return true; }};
    std::string folder_;
    std::string path_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::unique_ptr<Server> server_;
    std::thread thread_;
    int status_ = -1;
    std::map<int, std::string> buffers_;
};

TEST_F(ServerTest, AnswersEachCallOnceAndIgnoresEverythingElse) {
    int fd = connectClient();
    sendText(fd, "{\"hello\":1}\n{\"beat\":true}\nnot json\n[1,2]\n\n");
    std::string status = callLine(1, "get_status", "{}");
    sendText(fd, status.substr(0, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendText(fd, status.substr(20) + callLine(2, "no_such_tool", "{}") + callLine(3, "get_capabilities", "{}"));

    Json first = parseJson(readLine(fd, 2000));
    EXPECT_EQ(first.get("call").number(), 1);
    EXPECT_EQ(first.get("answer").get("projectId").textOrEmpty(), "prj-7f3a");
    EXPECT_FALSE(first.get("text").textOrEmpty().empty());
    Json second = parseJson(readLine(fd, 2000));
    EXPECT_EQ(second.get("call").number(), 2);
    EXPECT_EQ(second.get("answer").get("error").get("code").textOrEmpty(), "UNKNOWN_TOOL");
    EXPECT_EQ(parseJson(readLine(fd, 2000)).get("call").number(), 3);
    EXPECT_EQ(readLine(fd, 200), "") << "nothing for hello, beat or lines that are not calls";
    close(fd);
}

TEST_F(ServerTest, ACancelledMeterWindowIsNeverAnswered) {
    int fd = connectClient();
    const std::string taps = R"({"taps":[["dev-1","o0"]],"windowMs":)";
    auto started = std::chrono::steady_clock::now();
    sendText(fd, callLine(1, "get_meters", taps + "300}") + "{\"cancel\":1}\n" + callLine(2, "get_meters", taps + "100}"));
    Json answer = parseJson(readLine(fd, 2000));
    EXPECT_EQ(answer.get("call").number(), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(95)) << "measured over its window";
    EXPECT_EQ(readLine(fd, 600), "") << "the cancelled call's answer is dropped";
    close(fd);
}

TEST_F(ServerTest, AHeldCallDoesNotHoldUpOthers) {
    int slow = connectClient();
    int quick = connectClient();
    sendText(slow, callLine(1, "get_meters", R"({"taps":[["dev-1","o0"]],"windowMs":3000})"));
    auto started = std::chrono::steady_clock::now();
    sendText(quick, callLine(1, "get_status", "{}"));
    EXPECT_FALSE(readLine(quick, 2000).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000)) << "long before the window ends";
    EXPECT_FALSE(readLine(slow, 5000).empty());
    close(slow);
    close(quick);
}

TEST_F(ServerTest, PeersThatLeaveOrSendEndlessLinesHarmNoOne) {
    int leaving = connectClient();
    sendText(leaving, callLine(1, "get_meters", R"({"taps":[["dev-1","o0"]],"windowMs":100})"));
    close(leaving);

    int fd = connectClient();
    std::thread flood([&] { sendText(fd, std::string(bounds::maxLineBytes + 4096, 'x') + "\n" + callLine(9, "get_status", "{}")); });
    std::string line = readLine(fd, 5000);
    flood.join();
    EXPECT_EQ(parseJson(line).get("call").number(), 9) << "the endless line is dropped, the next one served";
    close(fd);
}

TEST_F(ServerTest, APeerThatDoesNotReadLosesNothingAndBlocksNoOne) {
    // About 1 KB an answer: 20 MB of answers wait unread while the peer
    // goes on sending, far more than the socket holds in either direction.
    int lazy = connectClient();
    const int calls = 20000;
    std::string lines;
    for (int i = 1; i <= calls; ++i) lines += callLine(i, "get_status", "{}");
    // Blocking sends that finish without anyone reading show that the
    // server keeps taking lines while its answers wait; one that makes no
    // progress for 10 s fails the test instead of hanging it.
    const timeval stall{10, 0};
    ASSERT_EQ(setsockopt(lazy, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall), 0);
    sendText(lazy, lines);

    int other = connectClient();
    sendText(other, callLine(1, "get_status", "{}"));
    EXPECT_FALSE(readLine(other, 3000).empty()) << "served while the lazy peer's answers pile up unread";

    int answered = 0;
    for (std::string l = readLine(lazy, 5000); !l.empty(); l = readLine(lazy, 5000)) {
        ASSERT_EQ(parseJson(l).get("call").number(), ++answered);
        if (answered == calls) break;
    }
    EXPECT_EQ(answered, calls);
    close(lazy);
    close(other);
}

// What all connections together may hold, made small enough to fill: 12 MiB.
class ServerBoundTest : public ServerTest {
protected:
    ServerBoundTest() { limits_.allConnections = 12 * bounds::mebibyte; }

    // Returns once every line that any connection sent before has been
    // handled. The server reads what waits on all connections in the same
    // pass and handles at most maxLinesPerPass lines of each per pass, so a
    // fresh connection's answers to more calls than any other one sent come
    // only after those calls are handled.
    void waitUntilHandled(int mostCalls) {
        const int probe = connectClient();
        const int calls = mostCalls + bounds::maxLinesPerPass;
        std::string lines;
        for (int i = 1; i <= calls; ++i) lines += callLine(i, "get_capabilities", "{}");
        sendText(probe, lines);
        for (int i = 1; i <= calls; ++i) ASSERT_FALSE(readLine(probe, 5000).empty());
        close(probe);
    }

    // Reads what `fd` has until it ends or `timeoutMs` pass without a byte:
    // the numbers of the calls answered, and whether the stream ended.
    std::vector<int> drain(int fd, int timeoutMs, bool& ended) {
        std::vector<int> calls;
        ended = false;
        for (;;) {
            const std::string line = readLine(fd, timeoutMs);
            if (line.empty()) break;
            calls.push_back(static_cast<int>(parseJson(line).get("call").number()));
        }
        pollfd p{fd, POLLIN, 0};
        char byte;
        ended = poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
        return calls;
    }
};

TEST_F(ServerBoundTest, PastWhatAllMayHoldTheConnectionHoldingTheMostIsEnded) {
    // Three peers that send and never read, each far below the bound of one
    // connection: together their answers (about 9 KB each, 16 MB in all)
    // pass the bound of all, and that ends the one with the most waiting,
    // whichever sent last. Once it is gone the other two fit, lose nothing
    // and are served on.
    struct Peer {
        int calls;
        int fd = -1;
    };
    Peer peers[] = {{1100}, {240}, {480}};
    for (Peer& p : peers) {
        p.fd = connectClient();
        std::string lines;
        for (int i = 1; i <= p.calls; ++i) lines += callLine(i, "get_graph", "{}");
        sendText(p.fd, lines);
    }
    waitUntilHandled(1100);
    std::vector<int> answered[3];
    bool ended[3] = {};
    for (int i = 0; i < 3; ++i) answered[i] = drain(peers[i].fd, 2000, ended[i]);

    EXPECT_TRUE(ended[0]) << "the connection holding the most is ended";
    EXPECT_LT(answered[0].size(), 1100u);
    for (int i : {1, 2}) {
        SCOPED_TRACE("peer " + std::to_string(i));
        EXPECT_FALSE(ended[i]);
        ASSERT_EQ(answered[i].size(), static_cast<std::size_t>(peers[i].calls));
        for (int n = 0; n < peers[i].calls; ++n) ASSERT_EQ(answered[i][n], n + 1);
        sendText(peers[i].fd, callLine(99, "get_status", "{}"));
        EXPECT_EQ(parseJson(readLine(peers[i].fd, 2000)).get("call").number(), 99);
    }
    for (Peer& p : peers) close(p.fd);
}

TEST(ServerLimit, OnlyABacklogPastTheLimitEndsThatConnection) {
    char pattern[] = "/tmp/standin-limit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string path = folder + "/socket";
    int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listenFd, 16), 0);
    int stopPipe[2];
    ASSERT_EQ(pipe(stopPipe), 0);
    Studio studio{"1.0", [](Consent, const std::string&) { return true; }};
    // A limit of 2 MB stands for the real one, which a test cannot fill
    // cheaply; the rule is the same.
    Server server(studio, listenFd, stopPipe[0], ServerLimits{.connectionOutput = 2 * 1024 * 1024});
    std::thread loop([&] { server.run(); });

    auto connectOne = [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    int lazy = connectOne();
    int other = connectOne();
    std::string lines;
    for (int i = 1; i <= 20000; ++i) {
        lines += "{\"call\":" + std::to_string(i) + R"(,"tool":"get_status","arguments":{},"client":{}})" + "\n";
    }
    std::size_t sent = 0;
    while (sent < lines.size()) {
        const ssize_t n = send(lazy, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server ended the connection
        sent += static_cast<std::size_t>(n);
    }
    // The server takes every line while it answers them; reading nothing,
    // this peer lets the answers pile up until the server ends it.
    pollfd hangUp{lazy, 0, 0};
    ASSERT_EQ(poll(&hangUp, 1, 10000), 1) << "the over-full connection was never ended";
    // Ended: once what is queued for us is read, the stream ends.
    char chunk[65536];
    std::size_t received = 0;
    for (;;) {
        pollfd p{lazy, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the over-full connection was never ended";
        const ssize_t n = recv(lazy, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    EXPECT_LT(received, std::size_t{4} * 1024 * 1024);

    const std::string call = R"({"call":7,"tool":"get_status","arguments":{},"client":{}})" "\n";
    ASSERT_EQ(send(other, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
    pollfd p{other, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1) << "the other connection is served on";

    ASSERT_EQ(write(stopPipe[1], "x", 1), 1);
    loop.join();
    close(lazy);
    close(other);
    close(listenFd);
    close(stopPipe[0]);
    close(stopPipe[1]);
    unlink(path.c_str());
    rmdir(folder.c_str());
}

}  // namespace
}  // namespace kst::standin::testing
