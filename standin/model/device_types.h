// The fixed set of device types (templates) the stand-in application knows:
// their pins, parameters, presets and declared latencies. Built once by the
// catalogue's constructor and never changed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.h"

namespace kst::standin {

enum class DeviceKind {
    AudioInterface,  // hardware: outputs are what it captures, inputs what it plays
    Mixer,
    Processor,  // input k feeds output k (a mono input feeds every output)
    Splitter,   // input 0 feeds every output
    Recorder,
    AiEndpoint,  // the virtual device "Kestrum AI": inputs reach the AI, outputs are its voice
};

// The name used in answers ("audio_interface", "mixer", ...).
const char* kindName(DeviceKind kind);

struct Pin {
    std::string id;  // "o0", "o1" ... for outputs, "i0", "i1" ... for inputs
    std::string name;
    bool isOutput = false;
};

enum class ParameterType { Number, Boolean, Choice };

struct Parameter {
    std::string id;  // e.g. "ch1.gain", "bus2.level"
    std::string name;
    ParameterType type = ParameterType::Number;
    std::string unit;  // numbers only ("dB", "Hz", "ms", "%", ...)
    double minimum = 0;
    double maximum = 0;
    Json defaultValue;
    std::vector<std::string> choices;  // choice parameters only
    bool monitorControl = false;       // a monitor level that set_control may change
};

struct Preset {
    int slot = 0;  // 1 to 128
    std::string name;
    std::vector<std::pair<std::string, Json>> values;  // parameter id -> value
    std::string fingerprint;  // derived from the values: changes when the content does
};

struct DeviceType {
    std::string id;
    std::string name;
    DeviceKind kind = DeviceKind::Processor;
    bool addable = false;  // listed in the catalogue and accepted by add_device
    std::vector<Pin> pins;
    std::vector<Parameter> parameters;
    std::vector<Preset> presets;
    double pluginLatencyMs = 0;  // what a processor reports
    double driverInputMs = 0;    // what an interface's driver declares
    double driverOutputMs = 0;
    int channels = 0;  // mixers: input i<k> feeds strip "ch<k+1>"
    int buses = 0;     // mixers: outputs o2.. are "bus1".. after the main pair

    // Index into `pins` / `parameters`, or -1.
    int findPin(std::string_view pinId) const;
    int findParameter(std::string_view parameterId) const;
    const Preset* findPreset(int slot) const;
    int inputCount() const;
    int outputCount() const;

    // Filled by the catalogue once the parameters are complete.
    std::unordered_map<std::string, int> parameterIndex;
};

class DeviceCatalogue {
public:
    DeviceCatalogue();

    const DeviceType* find(std::string_view typeId) const;
    // Every type, the addable ones first in catalogue order.
    const std::vector<DeviceType>& types() const { return types_; }

private:
    std::vector<DeviceType> types_;
};

// A short, stable fingerprint of preset content ("fp-" and 16 hex digits).
std::string presetFingerprint(const std::vector<std::pair<std::string, Json>>& values);

// FNV-1a over bytes: the one hash behind fingerprints, digests and cursors.
unsigned long long fnv1a(std::string_view bytes);
std::string hex16(unsigned long long value);

}  // namespace kst::standin
