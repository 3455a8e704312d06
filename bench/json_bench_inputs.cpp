/*
 * Produces the named JSON texts that are measured: a linked-in catalogue, one large generated
 * answer and one fixed request. The answer grows record by record from a generator that starts
 * afresh in each call, so no call continues an earlier sequence. The strings are returned by
 * value, and the caller must keep them while benchmarks hold pointers to them.
 */
#include "json_bench_inputs.h"

#include <cstdio>

#include "mcp/tool_catalogue.h"

namespace kst::bench {

namespace {

// A fixed pseudo-random sequence, so every run reads the same text.
class Sequence {
public:
    unsigned next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat in short cycles, so only the upper 31 are used.
        return static_cast<unsigned>(state_ >> 33);
    }

private:
    unsigned long long state_ = 0x4b657374ull;
};

// The lengths of these three tables, 16, 14 and 7, are repeated as literal moduli below and must
// change with them.
const char* const channelNames[] = {
    "Kick", "Snare", "Hi-Hat", "Bass DI", "Gesang", "Chœur", "Piano L", "Piano R",
    "Trompete", "Flügelhorn", "Ambience", "ギター", "Perkussion", "Talkback", "Keys Ü", "Röhre",
};
const char* const parameterNames[] = {
    "gain", "pan", "mute", "solo", "eq.low.freq", "eq.low.gain", "eq.mid.q", "eq.high.gain",
    "comp.threshold", "comp.ratio", "comp.attack", "send.reverb", "delay.time", "phase",
};
const char* const units[] = {"dB", "%", "Hz", "ms", "", "ratio", "°"};

}  // namespace

std::string mixerParameterAnswer(std::size_t minimumBytes) {
    Sequence random;
    std::string text = "{\"call\":4711,\"answer\":{\"mixer\":\"Main Hall — FOH\",\"parameters\":[";
    char buffer[512];
    for (int index = 0; text.size() < minimumBytes; ++index) {
        // Each channel takes 14 records: index 14 gives channel 2, parameter 0, hence "ch2.gain".
        const int channel = index / 14 + 1;
        const int parameter = index % 14;
        // Draws of 0 to 199999 become -100.000 to 99.999, inside the stated min and max.
        const double value = static_cast<int>(random.next() % 200000) / 1000.0 - 100.0;
        const double step = (random.next() % 2) != 0 ? 0.5 : 0.01;
        const int written = std::snprintf(
            buffer, sizeof buffer,
            "%s{\"id\":\"ch%d.%s\",\"name\":\"%s %d\",\"unit\":\"%s\",\"index\":%d,"
            "\"value\":%.3f,\"min\":-100,\"max\":100,\"step\":%g,\"default\":0,"
            "\"automated\":%s,\"group\":null}",
            index == 0 ? "" : ",", channel, parameterNames[parameter],
            channelNames[channel % 16], channel, units[random.next() % 7], index, value, step,
            (random.next() % 3) == 0 ? "true" : "false");
        // snprintf returns the untruncated length, so a record must stay shorter than the buffer.
        text.append(buffer, static_cast<std::size_t>(written));
    }
    text += "],\"complete\":true}}";
    return text;
}

std::string toolsCallRequest() {
    return "{\"jsonrpc\":\"2.0\",\"id\":42,\"method\":\"tools/call\",\"params\":{\"name\":"
           "\"set_parameter\",\"arguments\":{\"target\":\"ch12.eq.high.gain\",\"value\":-3.5,"
           "\"rampMs\":250,\"label\":\"Gesang \xe2\x80\x94 H\xc3\xb6hen\"},\"_meta\":"
           "{\"progressToken\":\"tok-42\"}}}";
}

std::vector<std::pair<std::string, std::string>> benchmarkInputs() {
    std::vector<std::pair<std::string, std::string>> inputs;
    inputs.emplace_back("catalogue", std::string(kst::mcp::toolCatalogueText,
                                                 kst::mcp::toolCatalogueLength));
    // The "mixer" prefix also selects this input for the tree memory measurement.
    inputs.emplace_back("mixer_1MiB", mixerParameterAnswer(1 << 20));
    inputs.emplace_back("tools_call", toolsCallRequest());
    return inputs;
}

}  // namespace kst::bench
