#include "scenario.h"

#include <cstdlib>
#include <sstream>

namespace kst::peer {

namespace {

bool readCount(const std::vector<std::string>& words, std::size_t& index, long long& value,
               std::string& error) {
    const std::string& word = words[index];
    if (index + 1 >= words.size()) {
        error = word + " needs a number";
        return false;
    }
    const std::string& text = words[++index];
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0) {
        error = word + " needs a number, not " + text;
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

bool parseScenario(const std::vector<std::string>& words, Scenario& scenario, std::string& error) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        long long count = 0;
        if (word == "echo") {
            // The default behaviour, named for readability.
        } else if (word == "silent") {
            scenario.silent = true;
        } else if (word == "twice") {
            scenario.twice = true;
        } else if (word == "garbage") {
            scenario.garbage = true;
        } else if (word == "split") {
            scenario.splitBytes = true;
        } else if (word == "exit-at-start") {
            scenario.exitAtStart = true;
        } else if (word == "bare") {
            scenario.bare = true;
        } else if (word == "answer-cancelled") {
            scenario.answerCancelled = true;
        } else if (word == "deaf") {
            scenario.deaf = true;
        } else if (word == "half") {
            scenario.half = true;
        } else if (word == "ill-formed") {
            scenario.illFormed = true;
        } else if (word == "shuffle") {
            if (!readCount(words, i, count, error)) return false;
            scenario.shuffleCount = static_cast<int>(count);
        } else if (word == "stale") {
            if (!readCount(words, i, count, error)) return false;
            scenario.staleCount = static_cast<int>(count);
        } else if (word == "delay") {
            if (!readCount(words, i, count, error)) return false;
            scenario.delayMs = static_cast<int>(count);
        } else if (word == "reverse") {
            if (!readCount(words, i, count, error)) return false;
            scenario.reverseBatch = static_cast<int>(count);
        } else if (word == "close-after") {
            if (!readCount(words, i, count, error)) return false;
            scenario.closeAfter = static_cast<int>(count);
        } else if (word == "start-delay") {
            if (!readCount(words, i, count, error)) return false;
            scenario.startDelayMs = static_cast<int>(count);
        } else if (word == "chatter") {
            if (!readCount(words, i, count, error)) return false;
            scenario.chatterMs = static_cast<int>(count);
        } else if (word == "big") {
            if (!readCount(words, i, count, error)) return false;
            scenario.paddingBytes = static_cast<std::size_t>(count);
        } else if (word == "call-as") {
            if (i + 1 >= words.size()) {
                error = "call-as needs number, fraction, string or bool";
                return false;
            }
            scenario.callForm = words[++i];
            if (scenario.callForm != "number" && scenario.callForm != "fraction" &&
                scenario.callForm != "string" && scenario.callForm != "bool") {
                error = "call-as needs number, fraction, string or bool, not " + scenario.callForm;
                return false;
            }
        } else {
            error = "unknown scenario word: " + word;
            return false;
        }
    }
    return true;
}

}  // namespace kst::peer
