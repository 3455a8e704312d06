// The two buffers of the connection: the outgoing buffer's order, cap,
// stall rule and room, and the receive buffer's room as lines are handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bridge/outgoing_buffer.h"
#include "bridge/receive_buffer.h"
#include "json/json.h"
#include "wire/app_lines.h"
#include "wire/limits.h"

namespace kst {
namespace {

// A socket as the buffer sees it: it takes at most `room` bytes, then
// reports that it is full; `broken` makes every send fail for good.
struct FakeSocket {
    std::string taken;
    std::size_t room = static_cast<std::size_t>(-1);
    bool broken = false;
    int interruptions = 0;

    OutgoingBuffer::Send send() {
        return [this](const char* bytes, std::size_t size) -> ssize_t {
            if (interruptions > 0) {
                --interruptions;
                errno = EINTR;
                return -1;
            }
            if (broken) {
                errno = EPIPE;
                return -1;
            }
            const std::size_t count = std::min(size, room);
            if (count == 0) {
                errno = EAGAIN;
                return -1;
            }
            taken.append(bytes, count);
            room -= count;
            return static_cast<ssize_t>(count);
        };
    }
};

void appendLine(OutgoingBuffer& buffer, std::string_view line, double now) {
    buffer.append([line](std::string& out) { out.append(line); }, now);
}

TEST(OutgoingBuffer, SendsInOrderAsTheSocketTakesItThroughInterruptions) {
    OutgoingBuffer buffer;
    FakeSocket socket;
    socket.room = 5;
    socket.interruptions = 2;
    appendLine(buffer, "first\n", 1);
    appendLine(buffer, "second\n", 1);
    buffer.sendThrough(socket.send(), 1);
    EXPECT_EQ(socket.taken, "first");
    EXPECT_EQ(buffer.size(), 8u);
    socket.room = 3;
    buffer.sendThrough(socket.send(), 1);
    socket.room = 100;
    buffer.sendThrough(socket.send(), 1);
    EXPECT_EQ(socket.taken, "first\nsecond\n");
    EXPECT_TRUE(buffer.empty());

    // A broken connection gives up what waits.
    appendLine(buffer, "lost\n", 1);
    socket.broken = true;
    buffer.sendThrough(socket.send(), 1);
    EXPECT_TRUE(buffer.empty());
}

TEST(OutgoingBuffer, StallsOnlyAfterTheStallTimeWithoutProgressAndPassesItsCapOnlyBeyondIt) {
    OutgoingBuffer buffer;
    FakeSocket socket;
    socket.room = 0;
    EXPECT_FALSE(buffer.stalled(1000));
    appendLine(buffer, "waiting\n", 100);
    EXPECT_FALSE(buffer.stalled(100 + limits::stalledSendSeconds - 0.1));
    EXPECT_TRUE(buffer.stalled(100 + limits::stalledSendSeconds));
    // Any progress starts the time afresh; a later line does not.
    socket.room = 1;
    buffer.sendThrough(socket.send(), 103);
    appendLine(buffer, "more\n", 104);
    EXPECT_FALSE(buffer.stalled(103 + limits::stalledSendSeconds - 0.1));
    EXPECT_TRUE(buffer.stalled(103 + limits::stalledSendSeconds));

    OutgoingBuffer full;
    const std::string line(limits::outgoingBufferMaxBytes / 4, 'x');
    for (int i = 0; i < 4; ++i) appendLine(full, line, 1);
    EXPECT_FALSE(full.overCap());
    appendLine(full, "y", 1);
    EXPECT_TRUE(full.overCap());
}

// Large lines one after another are written into one room, which goes back
// once they stop; the room of a burst that piled up goes back as soon as it
// has gone out.
TEST(OutgoingBuffer, TheRoomOfLargeLinesIsKeptBetweenThemAndGoesBackOnceTheyStop) {
    OutgoingBuffer buffer;
    FakeSocket socket;
    const std::string line(limits::maxLineBytes, 'a');
    const double start = 100;
    appendLine(buffer, line, start);
    buffer.sendThrough(socket.send(), start);
    const std::size_t room = buffer.capacity();
    EXPECT_GE(room, line.size());
    EXPECT_LE(room, limits::outgoingKeptRoomBytes);
    appendLine(buffer, line, start);
    buffer.sendThrough(socket.send(), start);
    EXPECT_EQ(buffer.capacity(), room);

    buffer.trimIdleRoom(start + limits::outgoingRoomKeptSeconds - 0.1);
    EXPECT_EQ(buffer.capacity(), room);
    buffer.trimIdleRoom(start + limits::outgoingRoomKeptSeconds);
    EXPECT_LE(buffer.capacity(), limits::outgoingIdleRoomBytes);

    socket.room = 0;
    for (int i = 0; i < 6; ++i) appendLine(buffer, line, start);
    EXPECT_GT(buffer.capacity(), limits::outgoingKeptRoomBytes);
    socket.room = static_cast<std::size_t>(-1);
    socket.taken.clear();
    buffer.sendThrough(socket.send(), start);
    EXPECT_EQ(socket.taken.size(), 6 * line.size());
    EXPECT_LE(buffer.capacity(), limits::outgoingIdleRoomBytes);
}

// Input stops past the high-water mark and resumes only below the low one,
// whatever lies between; a connection let go takes no input back.
TEST(OutgoingBuffer, IsBackedUpFromPastTheHighMarkUntilBelowTheLowMark) {
    OutgoingBuffer buffer;
    FakeSocket socket;
    socket.room = 0;
    const std::string line(limits::maxLineBytes, 'a');
    while (buffer.size() <= limits::outgoingHighWaterBytes) {
        EXPECT_FALSE(buffer.backedUp()) << buffer.size();
        appendLine(buffer, line, 1);
    }
    EXPECT_TRUE(buffer.backedUp());

    // Down to the low mark itself: still backed up.
    socket.room = buffer.size() - limits::outgoingLowWaterBytes;
    buffer.sendThrough(socket.send(), 2);
    EXPECT_EQ(buffer.size(), limits::outgoingLowWaterBytes);
    EXPECT_TRUE(buffer.backedUp());
    socket.room = 1;
    buffer.sendThrough(socket.send(), 3);
    EXPECT_FALSE(buffer.backedUp());
    // Between the marks again, from below: input goes on.
    appendLine(buffer, line, 4);
    EXPECT_FALSE(buffer.backedUp());

    while (!buffer.backedUp()) appendLine(buffer, line, 5);
    buffer.release();
    EXPECT_FALSE(buffer.backedUp());
}

// Progress is a send taken or a fall in what the peer has not read: a
// steady slow reader, seen only through its unread count, is never stalled;
// an unread count that stands still or grows is no progress.
TEST(OutgoingBuffer, AFallInThePeersUnreadBytesIsProgressAndNothingElseIs) {
    OutgoingBuffer buffer;
    FakeSocket socket;
    socket.room = 0;
    appendLine(buffer, "waiting\n", 100);
    double now = 100;
    std::size_t unread = 200000;
    buffer.peerUnread(unread, now);
    for (int second = 1; second <= 30; ++second) {
        now = 100 + second;
        unread -= limits::progressBytesPerSecond;
        buffer.peerUnread(unread, now);
        ASSERT_FALSE(buffer.stalled(now)) << second;
    }
    buffer.peerUnread(unread, now + 1);
    buffer.peerUnread(unread + 10, now + 2);
    EXPECT_FALSE(buffer.stalled(now + limits::stalledSendSeconds - 0.1));
    EXPECT_TRUE(buffer.stalled(now + limits::stalledSendSeconds));
}

// One send hands the kernel a piece at most, so that a slow reader frees
// each piece soon; the pieces come in order and whole.
TEST(OutgoingBuffer, SendsInPiecesOfAtMostThePieceSize) {
    OutgoingBuffer buffer;
    std::string taken;
    std::size_t largest = 0;
    const OutgoingBuffer::Send send = [&](const char* bytes, std::size_t size) -> ssize_t {
        largest = std::max(largest, size);
        taken.append(bytes, size);
        return static_cast<ssize_t>(size);
    };
    std::string line;
    for (int i = 0; line.size() < 3 * limits::sendPieceBytes; ++i) line += std::to_string(i) + ",";
    line += "\n";
    appendLine(buffer, line, 1);
    buffer.sendThrough(send, 1);
    EXPECT_EQ(taken, line);
    EXPECT_EQ(largest, limits::sendPieceBytes);
}

// The block never holds more room than may wait plus one line, however the
// lines come: a buffer filled to its cap with lines of every size stays
// within outgoingRoomMaxBytes, where doubling would take twice the cap.
TEST(OutgoingBuffer, ItsRoomStaysWithinTheCapAndOneLine) {
    for (const std::size_t lineBytes : {std::size_t{100}, limits::maxLineBytes / 3, limits::callLineMaxBytes}) {
        SCOPED_TRACE(lineBytes);
        OutgoingBuffer buffer;
        FakeSocket socket;
        socket.room = 0;
        const std::string line(lineBytes, 'c');
        while (!buffer.overCap()) {
            appendLine(buffer, line, 1);
            ASSERT_LE(buffer.capacity(), limits::outgoingRoomMaxBytes) << buffer.size();
        }
        // What was sent from the front makes room for what follows.
        socket.room = 3 * lineBytes;
        buffer.sendThrough(socket.send(), 1);
        for (int i = 0; i < 2; ++i) appendLine(buffer, line, 1);
        EXPECT_LE(buffer.capacity(), limits::outgoingRoomMaxBytes);
    }
}

// The outgoing room is sized by the longest call line one input line can
// make: numbers are what grows most when the arguments are written again
// ("1e14" becomes fifteen digits), and the client's name and version may be
// all escapes.
TEST(OutgoingBuffer, NoInputLineMakesACallLineLongerThanTheRoomAllowsForOne) {
    std::string text = "{\"n\":[1e14";
    while (text.size() + 6 < limits::maxLineBytes - 200) text += ",1e14";
    text += "]}";
    bool ok = false;
    wire::ToolCall call{9007199254740991, "set_control", Json::parse(text.data(), text.size(), &ok),
                        wire::Client{std::string(80, '\x01') + "\xE2\x80\xA6", std::string(40, '"') + "\xE2\x80\xA6"},
                        true};
    ASSERT_TRUE(ok);
    std::string line;
    wire::appendCallLine(call, line);
    EXPECT_GT(line.size(), 3 * text.size()) << "the case does not grow the arguments";
    EXPECT_LE(line.size(), limits::callLineMaxBytes);
}

// The room of moderate lines is kept from receive to receive; a block grown
// for a large line goes back once the line is handled.
TEST(ReceiveBuffer, KeepsTheRoomOfModerateLinesAndGivesBackThatOfALargeOne) {
    ReceiveBuffer buffer;
    const std::string_view bytes = "{\"call\":1}\n{\"call\":";
    std::memcpy(buffer.room(limits::readBytes), bytes.data(), bytes.size());
    buffer.commit(bytes.size());
    const std::size_t room = buffer.capacity();
    buffer.consume(11);
    EXPECT_EQ(std::string_view(buffer.data(), buffer.size()), "{\"call\":");
    EXPECT_EQ(buffer.capacity(), room);

    const std::string large(3 << 20, 'x');
    for (std::size_t at = 0; at < large.size(); at += limits::readBytes) {
        std::memcpy(buffer.room(limits::readBytes), large.data() + at, limits::readBytes);
        buffer.commit(limits::readBytes);
    }
    buffer.append("\nrest", 5);
    EXPECT_GT(buffer.capacity(), limits::receiveKeptRoomBytes);
    buffer.consume(buffer.size() - 4);
    EXPECT_EQ(std::string_view(buffer.data(), buffer.size()), "rest");
    EXPECT_EQ(buffer.capacity(), 4u);
    buffer.consume(4);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_LE(buffer.capacity(), limits::receiveKeptRoomBytes);
}

}  // namespace
}  // namespace kst
