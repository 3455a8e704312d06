// AppConnection: the one connection to the application. It connects (the
// socket, the peer check, the greeting), checks the peer again before each
// send until its first bytes and at them, keeps what the socket does not
// take at once in its outgoing buffer, cuts what arrives into whole lines
// and hands them out, and sends the beat. It knows lines, never calls: what
// the lines mean is its owner's, who is told of every line and of the
// connection's end.
//
// Nothing here waits on the application: the socket is non-blocking, and
// the owner's loop polls the descriptor for the events named here and hands
// their readiness back (receive, flush). Single-threaded; nothing here
// throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/bridge_system.h"
#include "bridge/outgoing_buffer.h"
#include "bridge/receive_buffer.h"
#include "platform/unique_fd.h"

namespace kst {

class AppConnection {
public:
    // A whole line from the application, without its line feed; it lasts
    // until the sink returns.
    using LineSink = std::function<void(std::string_view line)>;
    // The connection has ended (closed, broken, refused or wedged), after
    // its state is let go.
    using EndSink = std::function<void()>;

    // Connects to the socket of `socketName` (the bundle identifier)
    // through `system`, which must outlive the connection.
    AppConnection(std::string socketName, const BridgeSystem& system, LineSink takeLine, EndSink ended);
    AppConnection(const AppConnection&) = delete;
    AppConnection& operator=(const AppConnection&) = delete;
    // Closes the socket without telling the owner: nobody is left to tell.
    ~AppConnection() = default;

    // True when connected on return: already, or newly connected to a peer
    // that passed the check and was greeted. A refused peer is reported on
    // standard error, unless its process has ended (an application that
    // quit as it was reached is one that is not running); every other
    // failure is silent.
    bool connect();
    bool connected() const { return socket_.valid(); }

    // The descriptor to poll; -1 when not connected.
    int descriptor() const { return socket_.get(); }
    // The poll events the descriptor is to be watched for: reading always,
    // writing too while bytes wait to go out.
    short pollEvents() const;
    // More waits to go out than the application should be handed for now
    // (the outgoing buffer's marks): the loop takes no input meanwhile.
    bool backedUp() const { return outgoing_.backedUp(); }
    // Counts the connections opened and ended. Unchanged between two looks,
    // the descriptor seen at the first is still the same open socket, even
    // where a new socket could reuse a closed one's number.
    std::uint64_t connectionChanges() const { return connectionChanges_; }

    // The descriptor was reported readable (or in error, or hung up): one
    // receive, and every line it completes handed out; its end or a hard
    // error ends the connection.
    void receive();
    // The descriptor was reported writable: sends what waits, as far as the
    // socket takes it.
    void flush();
    // The passing of time: the application's progress and the stall rule,
    // the room kept, and a beat every half second while connected.
    void tick();

    // Sends one line (with its line feed) when connected: what `write`
    // appends to the string it is given, written straight into the
    // outgoing buffer. Past the buffer's cap the connection ends before
    // this returns: a caller must expect to be disconnected afterwards.
    template <typename Write>
    void sendWritten(const Write& write) {
        if (!connected()) return;
        const bool wasEmpty = outgoing_.empty();
        outgoing_.append(write, system_.clock());
        appended(wasEmpty);
    }
    void send(std::string_view line) {
        sendWritten([line](std::string& out) { out.append(line); });
    }

private:
    void appended(bool wasEmpty);
    // Whether the kernel still names, behind the socket, the process that
    // the check verified.
    bool peerUnchanged() const;
    // The process behind the socket is no longer the one verified: the
    // connection ends, with what it received unread.
    void dropUnverifiedPeer();
    // One receive into the receive buffer, and the lines it completes.
    void receiveLines();
    // Hands out the lines that the last `fresh` bytes received complete.
    void handOutLines(std::size_t fresh);
    // Lets the connection go and tells the owner.
    void end();
    // Empties the receive buffer for the next connection, keeping the
    // room of moderate lines.
    void resetReceived();
    static void reportRefusedPeer(const std::string& reason);

    const std::string socketName_;
    const BridgeSystem& system_;
    LineSink takeLine_;
    EndSink ended_;

    platform::UniqueFd socket_;
    std::uint64_t connectionChanges_ = 0;
    // The process the peer check verified, and whether the peer has been
    // seen to send yet (until then its token is read again before each
    // send, and once more at its first bytes).
    std::string peerToken_;
    bool peerHeard_ = false;
    OutgoingBuffer outgoing_;
    // The start of a line whose line feed has not come yet, and the room
    // for the next receive.
    ReceiveBuffer received_;
    // Lines of the receive buffer are being handed out: an end meanwhile
    // leaves the buffer to the hand-out, which reads from it.
    bool handingOut_ = false;
    double lastBeat_ = 0;
};

}  // namespace kst
