// How the test peer behaves, read from words such as "delay 200 twice".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kst::peer {

struct Scenario {
    bool silent = false;          // "silent": never answer a call
    int delayMs = 0;              // "delay MS": answer each call MS later
    int reverseBatch = 0;         // "reverse N": hold N answers, send them last first
    bool twice = false;           // "twice": send every answer two times
    bool garbage = false;         // "garbage": lines that answer nothing before each answer
    bool splitBytes = false;      // "split": send answers one byte at a time
    int closeAfter = 0;           // "close-after N": close a connection at its N-th call
    bool exitAtStart = false;     // "exit-at-start": count the start, then end at once
    int startDelayMs = 0;         // "start-delay MS": wait before listening
    std::size_t paddingBytes = 0; // "big N": N bytes of padding in every answer
    std::string callForm = "number";  // "call-as number|fraction|string|bool"
    bool bare = false;            // "bare": answer {"call":C} alone
    bool answerCancelled = false; // "answer-cancelled": answer even after a cancel
    int chatterMs = 0;            // "chatter MS": a line that answers nothing every MS
    int shuffleCount = 0;         // "shuffle N": hold answers of every connection until N
                                  // are held, then send them in a random order (also
                                  // those of calls cancelled meanwhile)
    bool deaf = false;            // "deaf": accept connections but never read from them
    bool half = false;            // "half": send only the first half of each answer line
    int staleCount = 0;           // "stale N": on every new connection, first send
                                  // answers for calls 1..N
    bool illFormed = false;       // "ill-formed": answer with a failure whose strings
                                  // hold bytes that are not well-formed UTF-8
    int readRate = 0;             // "read-rate N": read at most N bytes a second from
                                  // each connection, in turns of up to 64 KiB (or a
                                  // second's worth)
};

// False with `error` set when a word is unknown or lacks its number.
bool parseScenario(const std::vector<std::string>& words, Scenario& scenario, std::string& error);

// The words of a scenario text, split at white space.
std::vector<std::string> splitWords(const std::string& text);

}  // namespace kst::peer
