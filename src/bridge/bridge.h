// kst::Bridge: the program's side towards the application. It owns the
// connection (the socket and the bytes of an unfinished answer), the calls
// in flight, the calls waiting for a launch and the launch deadline.
//
// What it needs of the operating system it is given by its owner, as
// function objects in `system`; completed calls leave through `completeCall`.
// Single-threaded; nothing here throws except std::bad_alloc and the
// std::bad_function_call of a seam left empty.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge/application.h"
#include "json/json.h"
#include "mcp/answer_text.h"
#include "mcp/protocol.h"

namespace kst {

// The operating system as the bridge sees it.
struct BridgeSystem {
    // The socket path for a socket name (the bundle identifier); empty when
    // there is no usable one. Looks in the user's home folder.
    std::function<std::string(const std::string& name)> socketPath;
    // A connected socket to `path`, or -1. Its sends must give up after a
    // while without progress (EAGAIN, or a short count), which the bridge
    // takes for a wedged application; a send that waits forever would hold
    // the program with it.
    std::function<int(const std::string& path)> connect;
    // Whether the peer of the connected socket is the genuine application;
    // when not, `reason` says why.
    std::function<bool(int socketFd, std::string& reason)> checkPeer;
    // A boolean of the application's preferences (domain, key), read afresh.
    std::function<bool(const std::string& domain, const char* key)> readPreference;
    // Starts the application of the bundle in the background.
    std::function<void(const std::string& bundlePath)> launch;
    // Seconds on a monotonic clock, well above 0.5 after start.
    std::function<double()> clock;
};

// The real operating system: the checked socket folder in the user's home,
// the peer check against the bundle of `app`, the platform's preferences,
// launcher and clock.
BridgeSystem systemBridge(const App& app);

// A tool call held while the application is being started.
struct PendingCall {
    std::int64_t callId = 0;
    std::string tool;
    Json arguments;
    mcp::Protocol::Client client;
};

class Bridge {
public:
    // Where every call ends that the bridge takes: the call number, the
    // answer's text (moved on with the line it came in, which may be many
    // megabytes) and a summary text put before it.
    using CallSink = std::function<void(std::int64_t callId, mcp::AnswerText&& answer, const std::string& text)>;

    explicit Bridge(App app);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    // Closes the connection (without failing calls: nobody is left to tell).
    ~Bridge();

    // Forwards the call when connected; otherwise answers it locally,
    // refuses it, or queues it and starts the application.
    void handleToolCall(std::int64_t callId, const std::string& tool, const Json& arguments,
                        const mcp::Protocol::Client& client);
    // Forgets the call in flight and tells the application.
    void cancelCall(std::int64_t callId);
    // Bytes received from the application: every answer line they complete
    // is handled; the rest waits for the next bytes.
    void takeAppBytes(const char* bytes, std::size_t count);
    // Closes the connection and fails every call in flight.
    void dropConnection();
    // The passing of time: a beat to the application every half second while
    // connected, and the launch check while a launch is under way.
    void tick(double now);

    // The descriptor to wait on for the application's bytes; -1 when not
    // connected.
    int descriptor() const { return socketFd; }
    // Counts the connections opened and ended. Unchanged between two looks,
    // the descriptor seen at the first is still the same open socket, even
    // where a new socket could reuse a closed one's number.
    std::uint64_t connectionChanges() const { return connectionChangeCount; }
    std::size_t callsInFlight() const { return inFlight.size(); }
    std::size_t callsWaitingForLaunch() const { return pending.size(); }
    std::size_t bufferedBytes() const { return socketBuffer.size(); }

    // Installed by the owner before the first call.
    BridgeSystem system;
    CallSink completeCall;

private:
    // True when connected on return: already, or newly connected to a peer
    // that passed the check and took its greeting. A refused peer is
    // reported on standard error; every other failure is silent.
    bool connectToApp();
    // Sends one message line when connected; a failed send is given up
    // silently (the loss shows at the next receive). A send that stalls past
    // the socket's time limit, or takes only part of the line, ends the
    // connection (dropConnection) before it returns: every caller must expect
    // to be disconnected afterwards and the calls in flight answered already.
    void sendToApp(const Json& message);
    // One line from the application: completes the call in flight it names,
    // and is ignored otherwise. The line may be taken over (left empty).
    void handleAppLine(std::string& line);
    // While launching: forwards the queue once connected, or fails it when
    // `now` is past the deadline.
    void checkLaunch(double now);
    bool readPreference(const char* key);
    void launchApp();

    App app;
    int socketFd = -1;
    std::uint64_t connectionChangeCount = 0;
    // The start of an answer line whose line feed has not come yet.
    std::string socketBuffer;
    // The tool of every call sent and not yet answered, by call number.
    std::map<std::int64_t, std::string> inFlight;
    std::vector<PendingCall> pending;
    // 0 unless a launch is under way.
    double launchDeadline = 0;
    double lastBeat = 0;
};

}  // namespace kst
