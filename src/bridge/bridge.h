// kst::Bridge: the program's side towards the application. It owns the
// connection from end to end (the socket, the bytes waiting to go out, the
// start of an unfinished answer, the peer's process token), the calls in
// flight, the calls waiting for a launch and the launch deadline.
//
// Nothing here waits on the application: the socket is non-blocking, what it
// does not take at once waits in the outgoing buffer, and the owner's loop
// polls the descriptor for the events the bridge names and hands their
// readiness back (receive, flush). What the bridge needs of the operating
// system it is given in its constructor, as function objects; completed
// calls leave through the call sink. Single-threaded; nothing here throws
// except std::bad_alloc and the std::bad_function_call of a seam left empty.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/application.h"
#include "bridge/receive_buffer.h"
#include "json/json.h"
#include "wire/answer_text.h"
#include "wire/limits.h"
#include "wire/tool_call.h"
#include "platform/unique_fd.h"

namespace kst {

// The operating system as the bridge sees it.
struct BridgeSystem {
    // The socket path for a socket name (the bundle identifier); empty when
    // there is no usable one. Looks in the user's home folder.
    std::function<std::string(const std::string& name)> socketPath;
    // A connected, non-blocking socket to `path`; an invalid one when the
    // connection cannot be made at once (a full listen queue included).
    std::function<platform::UniqueFd(const std::string& path)> connect;
    // Whether the peer of the connected socket is the genuine application;
    // when it is, `token` names the process the check examined (as
    // peerToken gives it); when not, `reason` says why.
    std::function<bool(int socketFd, std::string& reason, std::string& token)> checkPeer;
    // One send and one receive on the connected socket, answered as the
    // calls answer: the bytes taken or received, 0 from receive at the
    // peer's end, -1 with errno set. Any system whose connect gives a real
    // socket wants the calls themselves, so they are the default; a system
    // with no socket behind it fakes them.
    std::function<ssize_t(int socketFd, const char* bytes, std::size_t size)> send =
        [](int socketFd, const char* bytes, std::size_t size) { return ::send(socketFd, bytes, size, 0); };
    std::function<ssize_t(int socketFd, char* room, std::size_t size)> receive =
        [](int socketFd, char* room, std::size_t size) { return ::recv(socketFd, room, size, 0); };
    // The process the kernel reports behind the socket now; false when none.
    std::function<bool(int socketFd, std::string& token)> peerToken;
    // A boolean of the application's preferences (domain, key), read afresh.
    std::function<bool(const std::string& domain, const char* key)> readPreference;
    // Starts the application of the bundle in the background.
    std::function<void(const std::string& bundlePath)> launch;
    // Seconds on a monotonic clock, well above 0.5 after start: the one clock
    // of the program (beat, launch deadline, stalled sends).
    std::function<double()> clock;
};

// The real operating system: the checked socket folder in the user's home,
// the peer check against the bundle of `app`, the platform's preferences,
// launcher and clock.
BridgeSystem systemBridge(const App& app);

class Bridge {
public:
    // Where every call ends that the bridge takes: the call number, the
    // answer's text (in the line it came in, which may be many megabytes,
    // and which lasts until the sink returns) and a summary text put before
    // it.
    using CallSink = std::function<void(std::int64_t callId, wire::AnswerText&& answer, const std::string& text)>;

    Bridge(App app, BridgeSystem system, CallSink completeCall);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    // Closes the connection without failing calls: nobody is left to tell.
    ~Bridge() = default;

    // Forwards the call when connected; otherwise answers it locally,
    // refuses it, or queues it and starts the application. Its arguments
    // go into the call line as they are, never copied.
    void handleToolCall(wire::ToolCall call);
    // Forgets the call, in flight or waiting for a launch, and tells the
    // application of one in flight. A cancelled call is never forwarded.
    void cancelCall(std::int64_t callId);

    // The descriptor to poll; -1 when not connected.
    int descriptor() const { return socket_.get(); }
    // The poll events the descriptor is to be watched for: reading always,
    // writing too while bytes wait to go out.
    short pollEvents() const;
    // The descriptor was reported readable (or in error, or hung up): one
    // receive, whose bytes are taken (takeAppBytes); its end or a hard error
    // ends the connection.
    void receive();
    // The descriptor was reported writable: sends what waits, as far as the
    // socket takes it.
    void flush();
    // The passing of time: the stall rule, a beat every half second while
    // connected, and the launch check while a launch is under way.
    void tick();

    // Bytes from the application, as one receive: every answer line they
    // complete is handled; the rest waits for the next bytes.
    void takeAppBytes(const char* bytes, std::size_t count);
    // Closes the connection and fails every call in flight.
    void dropConnection();

    // Counts the connections opened and ended. Unchanged between two looks,
    // the descriptor seen at the first is still the same open socket, even
    // where a new socket could reuse a closed one's number.
    std::uint64_t connectionChanges() const { return connectionChanges_; }
    std::size_t callsInFlight() const { return inFlight_.size(); }
    std::size_t callsWaitingForLaunch() const { return pending_.size(); }
    std::size_t bufferedBytes() const { return received_.size(); }
    std::size_t outgoingBytes() const { return outgoing_.size() - outgoingSent_; }
    // The room the outgoing buffer holds, whether in use or not.
    std::size_t outgoingRoomBytes() const { return outgoing_.capacity(); }
    // The same for the receive buffer.
    std::size_t receiveRoomBytes() const { return received_.capacity(); }

private:
    // A tool call held while the application is being started, as its
    // call line: the form in which it is bounded, and sent, and the most
    // compact one.
    struct PendingCall {
        std::int64_t callId = 0;
        std::string tool;
        std::string message;  // one line, with its line feed
    };

    // Forwards the call (`message`: its call line) when connected; otherwise
    // answers it locally, refuses it, or queues it (callUnreachable).
    void routeCall(std::int64_t callId, const std::string& tool, std::string&& message);
    void callUnreachable(std::int64_t callId, const std::string& tool, std::string&& message);
    // True when connected on return: already, or newly connected to a peer
    // that passed the check and was greeted. A refused peer is reported on
    // standard error; every other failure is silent.
    bool connectToApp();
    // Reports a refused peer on standard error.
    static void reportRefusedPeer(const std::string& reason);
    // Queues one message line (with its line feed) when connected and sends
    // what the socket takes at once. Past the cap of the outgoing buffer it
    // ends the connection (dropConnection) before it returns: every caller
    // must expect to be disconnected afterwards and the calls in flight
    // answered already.
    void sendToApp(std::string_view line);
    // The rest of sendToApp once its line is in the outgoing buffer (put
    // there while connected, the outgoing buffer found empty or not as
    // `wasEmpty` says).
    void sendAppended(bool wasEmpty);
    // One receive into the receive buffer, and the lines it completes.
    void receiveLines();
    // The lines that the last `fresh` bytes of the receive buffer complete.
    void takeLines(std::size_t fresh);
    // One line from the application: completes the call in flight it names,
    // and is ignored otherwise.
    void handleAppLine(std::string_view line);
    // While launching: forwards the queue once connected, or fails it when
    // the clock is past the deadline.
    void checkLaunch(double now);
    // Ends the launch under way and hands over its whole queue.
    std::vector<PendingCall> endLaunch();
    bool readPreference(const char* key);

    App app_;
    BridgeSystem system_;
    CallSink completeCall_;
    // The answers of a call lost with its connection, made once (their text
    // and its reading), for every call in flight takes one as the
    // connection ends.
    wire::AnswerText closedAnswer_;
    wire::AnswerText outcomeUnknownAnswer_;

    platform::UniqueFd socket_;
    std::uint64_t connectionChanges_ = 0;
    // The process the peer check verified, and whether the peer has been
    // seen to send yet (its token is read again at its first bytes).
    std::string peerToken_;
    bool peerHeard_ = false;
    // Bytes waiting to go out; those before outgoingSent_ are gone already.
    std::string outgoing_;
    std::size_t outgoingSent_ = 0;
    // When the outgoing buffer last made progress (or was first filled).
    double lastProgress_ = 0;
    // When the outgoing buffer last held more than the idle room.
    double lastLargeLine_ = 0;
    // The start of an answer line whose line feed has not come yet, and the
    // room for the next receive.
    ReceiveBuffer received_;
    // The tool of every call sent and not yet answered, by call number.
    std::map<std::int64_t, std::string> inFlight_;
    std::vector<PendingCall> pending_;
    std::size_t pendingBytes_ = 0;
    // 0 unless a launch is under way.
    double launchDeadline_ = 0;
    double lastBeat_ = 0;
};

}  // namespace kst
