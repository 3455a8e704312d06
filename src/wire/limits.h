// Every size, room and time of the program, each beside the reason it has
// the value it has, and the assertions that tie the values that must agree.
// A limit lives here once; the code that keeps it names it from here.
#pragma once

#include <cstddef>

namespace kst::limits {

// --- Lines --------------------------------------------------------------

// The longest input line, in bytes without its line feed, that is read. A
// request's arguments travel in one line, and 256 KiB holds any patch or
// mixer change an assistant writes by a wide margin.
inline constexpr std::size_t maxLineBytes = 262144;

// One read of standard input, and one receive from the application, asks
// for at most this much: a pipe's capacity, so that one read empties a pipe
// the client filled.
inline constexpr std::size_t readBytes = 65536;

// --- Memory -------------------------------------------------------------

// Every block a request line makes (its parsed string arguments, a string
// gathered by doubling) lies below twice the longest line, so that a run of
// large requests reuses the same memory; the answers, which can be far
// larger, go back to the system when freed. The allocator gives blocks of
// this size and more pages of their own.
inline constexpr std::size_t ownPagesFromBytes = 2 * maxLineBytes;

// The least room given for a receive from the application. The C library
// gives a block of this size pages of its own, so the block grows by moving
// its pages from the first receive on, and no heap pages are left behind
// resident as a long line moves on.
inline constexpr std::size_t smallestReceiveRoomBytes = 2 * maxLineBytes;
static_assert(smallestReceiveRoomBytes >= ownPagesFromBytes,
              "the application's lines gather in a block with pages of its own from the first receive, "
              "or a long one is copied as it grows");

// The most room the receive buffer keeps from one receive to the next, and
// from one connection to the next: that of answers of moderate size, which
// then cost no block of their own. The block of a larger answer goes back
// as soon as its line has been handled, so that no large block stays
// resident between answers.
inline constexpr std::size_t receiveKeptRoomBytes = smallestReceiveRoomBytes;
static_assert(receiveKeptRoomBytes >= 2 * readBytes, "the room kept holds a receive beside the start of a line");

// The longest call line that one input line can make: the arguments are
// written again as their value dumps, and of all tokens only a number
// grows (an integer below 1e15 is written out in full, so the four bytes
// "1e14" become fifteen digits; other numbers, strings and the rest come
// out at most twice as long, or no longer than they went in), so the
// arguments grow at most 15/4 times; the client's name and version and the
// frame add under a kilobyte.
inline constexpr std::size_t callLineMaxBytes = 5 * maxLineBytes;  // 1.25 MiB

// --- The outgoing buffer towards the application -------------------------

// How long the outgoing buffer may make no progress before the application
// counts as wedged. A live application takes our bytes within milliseconds
// and is sent a beat every 0.5 s; 5 s is ten beats, room for a machine under
// heavy load or an application busy for a moment, and still short enough
// that calls to a wedged one fail soon.
inline constexpr double stalledSendSeconds = 5;

// Progress is any sign that the application reads: a send that the socket
// takes, or (where the kernel tells it) fewer of the bytes sent left unread
// by the peer than at the last look. An application that reads at least
// this fast never counts as wedged, however much waits for it.
inline constexpr std::size_t progressBytesPerSecond = 8192;
// One send hands the kernel at most this much. The kernel may count a
// piece as unread until the peer has read all of it (Linux frees a socket
// buffer only then), so a reader at the least rate must finish a piece
// well inside the stall time: here within half of it.
inline constexpr std::size_t sendPieceBytes = 16 * 1024;
static_assert(sendPieceBytes <= progressBytesPerSecond * stalledSendSeconds / 2,
              "a reader at the least rate shows progress within the stall time, with room to spare");

// Backpressure. While more than the high-water mark waits to go out, the
// loop takes no standard input: the client's pipe fills and the client
// waits, as with any server that takes requests no faster than it can
// forward them. It takes input again once less than the low-water mark
// waits. A few lines' worth keeps a reading application busy between two
// passes, and the gap between the marks keeps the loop from turning input
// on and off at every line.
inline constexpr std::size_t outgoingHighWaterBytes = 8 * maxLineBytes;  // 2 MiB
inline constexpr std::size_t outgoingLowWaterBytes = 4 * maxLineBytes;   // 1 MiB
static_assert(outgoingLowWaterBytes < outgoingHighWaterBytes, "input resumes below where it stopped");

// The most bytes the outgoing buffer may hold. A healthy application never
// meets it, however slowly it reads: past the high-water mark no further
// input line is handed on (the rest of a read stays in the input framing),
// so the buffer holds at most the mark, one more call line (the line that
// crossed it), the whole launch queue forwarded at once when the
// application answers, and the hello, beats and cancels, which take far
// less than a line. So the cap is met only by an application that takes
// nothing; it bounds the memory a stopped or hung one can cost us, and past
// it the application counts as wedged at once.
inline constexpr std::size_t outgoingBufferMaxBytes = 64 * maxLineBytes;  // 16 MiB
// The most room the buffer's block may have: what may wait, and the one
// line written past it before the cap is seen. Grown within this by
// doubling, and to exactly this once doubling would pass it.
inline constexpr std::size_t outgoingRoomMaxBytes = outgoingBufferMaxBytes + callLineMaxBytes;

// The room of the outgoing buffer kept once it is emptied: that of a call
// line as long as the longest input line, which the writer may have grown
// to twice its size as it wrote it. A helper that forwards large calls one
// after another then writes each into the same block.
inline constexpr std::size_t outgoingKeptRoomBytes = 4 * maxLineBytes;  // 1 MiB
// The room an idle connection keeps: enough for beats, cancels and small
// calls. More than this goes back once the buffer has held no more than it
// for outgoingRoomKeptSeconds, so an idle helper holds no large block.
inline constexpr std::size_t outgoingIdleRoomBytes = 16 * 1024;
inline constexpr double outgoingRoomKeptSeconds = 2;

static_assert(outgoingKeptRoomBytes >= 2 * maxLineBytes + outgoingIdleRoomBytes,
              "the room kept holds a call line of the longest input line as the writer grows it");
static_assert(outgoingKeptRoomBytes < outgoingBufferMaxBytes, "a burst's room goes back");

// --- Calls --------------------------------------------------------------

// The most calls, and the most bytes of call messages, that wait for a
// launch. A launch takes seconds, and an assistant that is left waiting
// sends a few calls, not hundreds; a call past either bound is answered as
// when the application cannot be reached, so that a runaway client cannot
// grow the queue without end within the launch window.
inline constexpr std::size_t launchQueueMaxCalls = 128;
inline constexpr std::size_t launchQueueMaxBytes = 32 * maxLineBytes;  // 8 MiB

static_assert(outgoingBufferMaxBytes >= outgoingHighWaterBytes + callLineMaxBytes + launchQueueMaxBytes + maxLineBytes,
              "a healthy application never meets the cap: the buffer at its high-water mark, the line "
              "that crossed it, a whole launch queue forwarded at once, and the greeting, beats and cancels");

// The most bytes of id texts that the running calls hold together. A usual
// id is a number or a short string, so a few thousand calls in flight hold
// kilobytes; the bound is met only by ids far longer than any client
// makes, and it still lets 64 running calls each carry an id as long as a
// line.
inline constexpr std::size_t runningIdMaxBytes = 64 * maxLineBytes;  // 16 MiB

// The most calls that run at once. An assistant waits for its calls and
// keeps a few running, a burst of a few hundred at most; a client that sends
// calls without end and never waits for them would otherwise grow the
// helper by every call it keeps running (a few hundred bytes each, in the
// protocol and the router together), so this keeps them within some tens of
// MiB. A call past it is refused at once and costs nothing once its error is
// written.
inline constexpr std::size_t runningCallsMax = 65536;
static_assert(runningCallsMax >= 100 * launchQueueMaxCalls, "the bound is met by no burst an assistant sends");
static_assert(runningIdMaxBytes / runningCallsMax >= 64,
              "calls with ids of ordinary length meet the bound on their number before that on their ids");

// --- Standard output ----------------------------------------------------

// The replies of one pass of the loop gather in a buffer of this size and
// leave in one write. It is small beside a pipe: gathering pays while the
// reader takes each write without the writer waiting for it halfway, and a
// write near a pipe's capacity (64 KiB on Linux) finds it partly full and
// makes writer and reader take turns instead of copying at the same time.
// A quarter of that pipe still takes some 400 pings in one write.
inline constexpr std::size_t replyBufferBytes = 16384;

// --- Times --------------------------------------------------------------

// The longest wait of the loop, and of any wait to write: the parent test,
// the beat and the launch deadline are looked at least four times a second
// while idle, and a stuck reader of standard output ends us as soon as an
// idle loop would notice.
inline constexpr int waitMs = 250;

// A beat goes out at most this often while connected, so that the
// application sees a live helper; with the loop's wait the interval is
// between 0.5 and about 0.75 s.
inline constexpr double beatIntervalSeconds = 0.5;
static_assert(stalledSendSeconds >= 10 * beatIntervalSeconds, "a wedged application misses ten beats first");

// How long the calls queued for a launch wait for the application to accept
// a connection: a cold start of an audio application with its devices.
inline constexpr double launchSeconds = 20;

}  // namespace kst::limits
