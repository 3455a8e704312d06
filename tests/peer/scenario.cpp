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

namespace {

// A scenario word and the field it sets.
template <typename Field>
struct Word {
    const char* word;
    Field Scenario::*field;
};

template <typename Field, std::size_t size>
const Word<Field>* findWord(const Word<Field> (&table)[size], const std::string& word) {
    for (const Word<Field>& entry : table) {
        if (word == entry.word) return &entry;
    }
    return nullptr;
}

}  // namespace

bool parseScenario(const std::vector<std::string>& words, Scenario& scenario, std::string& error) {
    // The words that switch a behaviour on, and those that take a number.
    static constexpr Word<bool> flags[] = {
        {"silent", &Scenario::silent},   {"twice", &Scenario::twice},
        {"garbage", &Scenario::garbage}, {"split", &Scenario::splitBytes},
        {"exit-at-start", &Scenario::exitAtStart}, {"bare", &Scenario::bare},
        {"answer-cancelled", &Scenario::answerCancelled}, {"deaf", &Scenario::deaf},
        {"half", &Scenario::half},       {"ill-formed", &Scenario::illFormed},
    };
    static constexpr Word<int> counts[] = {
        {"shuffle", &Scenario::shuffleCount}, {"stale", &Scenario::staleCount},
        {"delay", &Scenario::delayMs},        {"reverse", &Scenario::reverseBatch},
        {"close-after", &Scenario::closeAfter}, {"start-delay", &Scenario::startDelayMs},
        {"chatter", &Scenario::chatterMs},    {"read-rate", &Scenario::readRate},
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const Word<bool>* flag = findWord(flags, word);
        const Word<int>* number = findWord(counts, word);
        long long count = 0;
        if (word == "echo") {
            // The default behaviour, named for readability.
        } else if (flag != nullptr) {
            scenario.*(flag->field) = true;
        } else if (number != nullptr) {
            if (!readCount(words, i, count, error)) return false;
            scenario.*(number->field) = static_cast<int>(count);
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
