// The three standard streams, made safe to rely on before anything else is
// opened.
#pragma once

namespace kst {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. A
// program started with one of them closed would otherwise hand that number
// to the next descriptor it opens (the application socket), and replies,
// requests or refusal lines would then travel over the socket instead of
// the stream. False when a closed one could not be filled: nothing the
// program writes or reads could then be trusted to reach the right place.
bool openMissingStandardStreams();

}  // namespace kst
