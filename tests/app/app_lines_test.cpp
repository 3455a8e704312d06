// The Helper's main loop handing the application's bytes to the bridge, which
// cuts them into answer lines and takes each answer apart. The loop runs in a child
// process with its standard input and output on pipes and a stream socket
// pair as its connection. The test sends each piece only once the loop has
// taken everything before it, so that every piece is exactly one receive of
// the loop (a stream socket would otherwise join pieces that wait together).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/helper.h"
#include "json/json.h"

namespace kst {
namespace {

constexpr int waitMs = 10000;
constexpr std::size_t receiveBytes = 65536;  // one receive of the loop
// The piece of a long line: small enough for the socket buffer of every
// platform (8 KiB on macOS), so that the loop takes each one whole.
constexpr std::size_t longLinePieceBytes = 4096;

class LoopInChild {
public:
    LoopInChild() {
        int input[2], output[2], connection[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0 ||
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, connection) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            for (int fd : {input[0], input[1], output[0], output[1], connection[1]}) ::close(fd);
            // The application answers at once, through the socket pair, and
            // is taken for the genuine one.
            BridgeSystem system;
            system.socketPath = [](const std::string&) { return std::string("/socket-pair"); };
            system.connect = [fd = connection[0]](const std::string&) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                return platform::UniqueFd(fd);
            };
            system.checkPeer = [](int, std::string&, std::string& token) {
                token = "peer";
                return true;
            };
            system.peerToken = [](int, std::string& token) {
                token = "peer";
                return true;
            };
            system.peerEnded = [](int) { return false; };
            system.readPreference = [](const std::string&, const char*) { return false; };
            system.launch = [](const std::string&) {};
            system.clock = [] { return 1000.0; };
            Helper helper(App{"/nonexistent/Kestrum.app", "com.example.app-lines-test", "1.0"}, system, 0, 1);
            ::_exit(helper.run());
        }
        for (int fd : {input[0], output[1]}) ::close(fd);
        input_ = input[1];
        output_ = output[0];
        socket_ = connection[1];
        // The loop's own end, kept only to see how much it has not taken yet.
        loopEnd_ = connection[0];
    }

    ~LoopInChild() {
        for (int fd : {input_, output_, socket_, loopEnd_}) {
            if (fd >= 0) ::close(fd);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0 && input_ >= 0; }

    void request(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The next line to the application that is not a beat or the greeting,
    // with its line feed, or "".
    std::string nextMessage() {
        char buffer[receiveBytes];
        for (;;) {
            const std::size_t feed = pendingMessages_.find('\n');
            if (feed != std::string::npos) {
                const std::string message = pendingMessages_.substr(0, feed + 1);
                pendingMessages_.erase(0, feed + 1);
                if (message != "{\"beat\":true}\n" && message != "{\"hello\":1}\n") return message;
                continue;
            }
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, waitMs) != 1) return "";
            const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) return "";
            pendingMessages_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void sendPiece(const std::string& bytes) { ASSERT_TRUE(sendAsOneReceive(bytes.data(), bytes.size())); }

    // Sends `bytes` in pieces of one receive each, from a thread of its own:
    // the loop may be busy writing a long reply that the test reads
    // meanwhile. False when a piece could not be sent.
    std::future<bool> sendInPiecesMeanwhile(std::string bytes) {
        return std::async(std::launch::async, [this, bytes = std::move(bytes)] {
            for (std::size_t at = 0; at < bytes.size(); at += longLinePieceBytes) {
                if (!sendAsOneReceive(bytes.data() + at, std::min(longLinePieceBytes, bytes.size() - at))) {
                    return false;
                }
            }
            return true;
        });
    }

    // The next reply line without its "\n", parsed; Null when none came.
    Json nextReply() {
        for (;;) {
            const std::size_t feed = pendingOutput_.find('\n');
            if (feed != std::string::npos) {
                const std::string line = pendingOutput_.substr(0, feed);
                pendingOutput_.erase(0, feed + 1);
                return Json::parse(line.data(), line.size());
            }
            pollfd wait{output_, POLLIN, 0};
            if (::poll(&wait, 1, waitMs) != 1) return Json();
            char buffer[receiveBytes];
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0) return Json();
            pendingOutput_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void closeConnection() {
        ::close(socket_);
        socket_ = -1;
    }

private:
    // Bytes sent to the loop that it has not received yet, or -1.
    int notYetTaken() const {
        int waiting = -1;
        return ::ioctl(loopEnd_, FIONREAD, &waiting) == 0 ? waiting : -1;
    }

    // Waits until the loop has taken everything sent before, then sends
    // `bytes` whole. False when either does not happen within the wait.
    bool sendAsOneReceive(const char* bytes, std::size_t length) {
        if (length > receiveBytes) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (notYetTaken() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        pollfd wait{socket_, POLLOUT, 0};
        if (::poll(&wait, 1, waitMs) != 1) return false;
        return ::send(socket_, bytes, length, 0) == static_cast<ssize_t>(length);
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int socket_ = -1;
    int loopEnd_ = -1;
    std::string pendingMessages_;
    std::string pendingOutput_;
};

// Initializes the loop's protocol, then starts `count` get_graph calls with
// request ids and call numbers 1 to `count`, each forwarded to the socket.
void startCalls(LoopInChild& loop, int count) {
    loop.request(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    ASSERT_EQ(loop.nextReply().get("id").dump(), "0");
    for (int id = 1; id <= count; ++id) {
        loop.request(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"tools/call","params":{"name":"get_graph","arguments":{}}})");
        const std::string message = loop.nextMessage();
        ASSERT_EQ(message.rfind("{\"call\":" + std::to_string(id) + ",", 0), 0u) << message;
    }
}

std::string answerLine(int call, const std::string& answer) {
    return R"({"call":)" + std::to_string(call) + R"(,"answer":)" + answer + "}\n";
}

// An answer of about `bytes` bytes whose JSON text is the same after reading
// and writing it again.
std::string largeAnswer(std::size_t bytes, char fill) {
    return R"({"blob":")" + std::string(bytes, fill) + R"("})";
}

TEST(AppLines, AnswersCutAnywhereAreEachTakenOnceWholeAndInOrder) {
    LoopInChild loop;
    ASSERT_TRUE(loop.started());
    constexpr int calls = 13;
    ASSERT_NO_FATAL_FAILURE(startCalls(loop, calls));

    std::vector<std::string> answers(calls + 1);
    for (int call = 1; call <= calls; ++call) answers[call] = R"({"n":)" + std::to_string(call) + "}";
    answers[10] = largeAnswer(300000, 'x');
    answers[11] = largeAnswer(200000, 'y');
    std::vector<std::string> lines(calls + 1);
    for (int call = 1; call <= calls; ++call) lines[call] = answerLine(call, answers[call]);
    const auto withoutLineFeed = [](const std::string& line) { return line.substr(0, line.size() - 1); };

    loop.sendPiece(lines[1]);                                                // exactly one line
    loop.sendPiece(lines[2] + lines[3]);                                     // two lines
    loop.sendPiece(lines[4] + lines[5].substr(0, 9));                        // a line and a start
    loop.sendPiece(lines[5].substr(9, 3));                                   // no line feed at all
    loop.sendPiece(lines[5].substr(12) + lines[6] + lines[7].substr(0, 4));  // an end, a line, a start
    loop.sendPiece(lines[7].substr(4));
    loop.sendPiece(withoutLineFeed(lines[8]));                               // all but the line feed
    loop.sendPiece("\n" + lines[9]);                                         // the line feed first
    // Large lines across many receives, one ending in the receive that holds
    // the next one whole.
    std::future<bool> sent = loop.sendInPiecesMeanwhile(lines[10] + lines[11] + lines[12]);
    for (int call = 1; call <= 12; ++call) {
        const Json reply = loop.nextReply();
        ASSERT_EQ(reply.get("id").dump(), std::to_string(call));
        const Json& result = reply.get("result");
        EXPECT_EQ(result.get("structuredContent").dump(), answers[call]) << "call " << call;
        EXPECT_EQ(result.get("content").itemsOrEmpty()[0].get("text").textOrEmpty(), answers[call]);
    }
    EXPECT_TRUE(sent.get());

    // An unfinished line is no answer: once the connection is gone, its call
    // fails as closed.
    loop.sendPiece(withoutLineFeed(lines[13]));
    loop.closeConnection();
    const Json lost = loop.nextReply();
    EXPECT_EQ(lost.get("id").dump(), "13");
    EXPECT_EQ(lost.get("result").get("structuredContent").dump(),
              R"({"error":{"code":"APP_NOT_RUNNING","message":"Kestrum was closed."}})");
}

TEST(AppLines, TheFirstAnswerAndTheFirstTextOfALineAreTheOnesUsed) {
    struct Case {
        std::string members;  // of the answer line, after its "call" member
        std::string structured;
        std::string text;
        bool isError;
    };
    const std::vector<Case> cases = {
        {R"("answer":1,"answer":2,"text":"t","text":"u")", "1", "t\n1", false},
        {R"("text":"before","answer":{"k":[true]})", R"({"k":[true]})", "before\n{\"k\":[true]}", false},
        {R"("text":5)", "null", "null", false},
        {R"("answer":{"error":{"code":"E","message":"M"}},"text":"not used")",
         R"({"error":{"code":"E","message":"M"}})", "E: M\n{\"error\":{\"code\":\"E\",\"message\":\"M\"}}", true},
        {R"("answer":"s\u00e9\/","text":"")", R"("sé/")", R"("sé/")", false},
    };
    LoopInChild loop;
    ASSERT_TRUE(loop.started());
    ASSERT_NO_FATAL_FAILURE(startCalls(loop, static_cast<int>(cases.size())));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int call = static_cast<int>(i) + 1;
        loop.sendPiece(R"({"call":)" + std::to_string(call) + "," + cases[i].members + "}\n");
        const Json reply = loop.nextReply();
        ASSERT_EQ(reply.get("id").dump(), std::to_string(call));
        const Json& result = reply.get("result");
        EXPECT_EQ(result.get("structuredContent").dump(), cases[i].structured) << cases[i].members;
        EXPECT_EQ(result.get("content").itemsOrEmpty()[0].get("text").textOrEmpty(), cases[i].text) << cases[i].members;
        EXPECT_EQ(result.get("isError").dump(), cases[i].isError ? "true" : "false") << cases[i].members;
    }
}

}  // namespace
}  // namespace kst
