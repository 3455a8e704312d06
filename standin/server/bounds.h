// Every bound the stand-in's server keeps, each with its reason, in one
// place. A connection is read on whatever its answers do. The helper never
// waits on its socket (it is non-blocking, and what the socket does not
// take waits in the helper's own buffer), but it takes answers only as its
// loop comes round to them, and another peer may never read at all; a
// server that stopped reading while its answers wait would only hold up
// that peer's calls. So memory is what bounds a peer that sends and never
// reads: these bounds say how much, and what happens past it.
#pragma once

#include <cstddef>

namespace kst::standin::bounds {

inline constexpr std::size_t mebibyte = std::size_t{1024} * 1024;

// A call line longer than this is dropped whole, up to its line feed: an
// endless line would only eat memory. The helper's own request lines are at
// most 256 KiB, so no call it forwards comes near.
inline constexpr std::size_t maxLineBytes = 16 * mebibyte;

// The answer bytes one connection may have waiting; past them that
// connection ends (its helper reports Kestrum as closed). Far beyond any real
// session, which reads its answers as they come.
inline constexpr std::size_t maxPendingOutput = 256 * mebibyte;

// The received bytes one connection may have waiting to be handled; past
// them reading pauses until lines are handled, so that a flood of lines
// waits in the socket rather than here.
inline constexpr std::size_t maxPendingInput = 64 * mebibyte;

// What one pass of the loop reads from one connection, in reads of
// `readBytes`: a fast peer cannot keep the loop on itself.
inline constexpr std::size_t readBytes = 64 * 1024;
inline constexpr int readsPerPass = 16;

// Lines of one connection handled per pass, so that a long pipeline shares
// the loop with the other connections and the meter windows.
inline constexpr int maxLinesPerPass = 8;

// What all connections together may hold: the lines and answers waiting on
// each and the calls held for it. Past it, after a pass, the connection that
// holds the most is ended, again until the rest is within the bound: that is
// the peer least likely to be reading, and the one ending which frees the
// most. A connection that reads holds little and is never the one. Without
// this, every connection could fill its own bounds: 128 of them, about
// 40 GiB. One connection at its own bounds still fits (below), so alone it
// meets the same rule as before.
inline constexpr std::size_t maxHeldBytes = 384 * mebibyte;

// A held call counts its message line and this much for its bookkeeping.
inline constexpr std::size_t heldCallOverhead = 256;

// Connections served at once; more wait in the listen backlog.
inline constexpr std::size_t maxConnections = 128;

// The buffer room a connection keeps between bursts, so that a burst's
// backlog is not kept reserved for the rest of the session.
inline constexpr std::size_t idleBufferCapacity = mebibyte;

static_assert(maxHeldBytes > maxPendingOutput + maxPendingInput + readsPerPass * readBytes + maxLineBytes,
              "one connection at its own bounds must fit within what all may hold");

}  // namespace kst::standin::bounds
