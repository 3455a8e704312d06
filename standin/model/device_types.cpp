/*
 * Builds the table of device types and answers lookups in it. Small helpers make single pins,
 * parameters and presets; mixer and processor join them into a nearly complete type, and
 * buildTypes adds the rest and then indexes the parameters of the finished list. The catalogue
 * keeps that list, so its find and the DeviceType lookups hand out pointers or positions into it,
 * not copies. Presets are fingerprinted while they are built, by hashing their serialised values.
 */
#include "model/device_types.h"

#include <cstdio>

namespace kst::standin {

namespace {

// The index counts from 0 among the outputs alone and becomes the id, so index 0 is "o0". Cables
// name pins by this id, so renumbering the pins of a type changes what existing cables refer to.
Pin outputPin(int index, std::string name) {
    return Pin{"o" + std::to_string(index), std::move(name), true};
}

// Inputs have their own count from 0, so one device can hold both "i0" and "o0"; the prefix keeps
// the ids distinct in the shared pin list.
Pin inputPin(int index, std::string name) {
    return Pin{"i" + std::to_string(index), std::move(name), false};
}

// The limits and the default are stored as given, so the caller must pass a default that lies
// between them.
Parameter number(std::string id, std::string name, std::string unit, double minimum,
                     double maximum, double defaultValue) {
    Parameter p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.type = ParameterType::Number;
    p.unit = std::move(unit);
    p.minimum = minimum;
    p.maximum = maximum;
    p.defaultValue = Json(defaultValue);
    return p;
}

// The unit stays empty and both limits stay 0 here, so code that reads a range must look at the
// type first.
Parameter boolean(std::string id, std::string name, bool defaultValue) {
    Parameter p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.type = ParameterType::Boolean;
    p.defaultValue = Json(defaultValue);
    return p;
}

// defaultIndex is a position in choices and must be below its size, so the list cannot be empty.
// The default is kept as text: index 1 of {"hard", "soft"} gives "soft".
Parameter choice(std::string id, std::string name, std::vector<std::string> choices,
                     std::size_t defaultIndex) {
    Parameter p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.type = ParameterType::Choice;
    // Copy the default out before the next line moves the vector away; afterwards the element
    // could no longer be read.
    p.defaultValue = Json(choices[defaultIndex]);
    p.choices = std::move(choices);
    return p;
}

// The range is fixed at -60 to 6 dB, so callers choose just the default.
Parameter monitorLevel(std::string id, std::string name, double defaultDb) {
    Parameter p = number(std::move(id), std::move(name), "dB", -60, 6, defaultDb);
    p.monitorControl = true;
    return p;
}

// Each id in values has to match a parameter of the type that receives the preset; the lookup does
// not happen here.
Preset preset(int slot, std::string name, std::vector<std::pair<std::string, Json>> values) {
    Preset p;
    p.slot = slot;
    p.name = std::move(name);
    // Hash first, because the next line moves values away. Slot and name stay out of the hash, so
    // renaming a preset or moving it to another slot keeps its fingerprint.
    p.fingerprint = presetFingerprint(values);
    p.values = std::move(values);
    return p;
}

// Pins pair up by number, i0 with o0 and i1 with o1, as the routing rule for processors expects.
void addStereoPins(DeviceType& type) {
    type.pins.push_back(inputPin(0, "In L"));
    type.pins.push_back(inputPin(1, "In R"));
    type.pins.push_back(outputPin(0, "Out L"));
    type.pins.push_back(outputPin(1, "Out R"));
}

void addMonoPins(DeviceType& type) {
    type.pins.push_back(inputPin(0, "In"));
    type.pins.push_back(outputPin(0, "Out"));
}

// One mixer strip: 24 parameters of its own and one send per bus (with 8
// buses, 32 parameters a strip).
void addChannelStrip(DeviceType& type, int channel) {
    // Strips count from 1 while pins count from 0: "ch3." is the strip fed by pin i2.
    const std::string c = "ch" + std::to_string(channel) + ".";
    const std::string n = "Channel " + std::to_string(channel) + " ";
    auto& ps = type.parameters;
    ps.push_back(number(c + "gain", n + "Gain", "dB", -20, 60, 0));
    ps.push_back(boolean(c + "phase", n + "Phase Invert", false));
    ps.push_back(choice(c + "hpf.slope", n + "High-Pass Slope", {"off", "12 dB/oct", "24 dB/oct"}, 0));
    ps.push_back(number(c + "hpf.freq", n + "High-Pass Frequency", "Hz", 20, 400, 80));
    ps.push_back(boolean(c + "gate.on", n + "Gate", false));
    ps.push_back(number(c + "gate.threshold", n + "Gate Threshold", "dB", -80, 0, -50));
    ps.push_back(boolean(c + "comp.on", n + "Compressor", false));
    ps.push_back(number(c + "comp.threshold", n + "Compressor Threshold", "dB", -60, 0, -20));
    ps.push_back(number(c + "comp.ratio", n + "Compressor Ratio", ":1", 1, 20, 3));
    ps.push_back(number(c + "comp.attack", n + "Compressor Attack", "ms", 0.1, 100, 10));
    ps.push_back(number(c + "comp.release", n + "Compressor Release", "ms", 10, 2000, 150));
    ps.push_back(boolean(c + "eq.on", n + "EQ", false));
    ps.push_back(number(c + "eq.low.gain", n + "EQ Low Gain", "dB", -15, 15, 0));
    ps.push_back(number(c + "eq.low.freq", n + "EQ Low Frequency", "Hz", 20, 500, 100));
    ps.push_back(number(c + "eq.mid.gain", n + "EQ Mid Gain", "dB", -15, 15, 0));
    ps.push_back(number(c + "eq.mid.freq", n + "EQ Mid Frequency", "Hz", 200, 8000, 1000));
    ps.push_back(number(c + "eq.mid.q", n + "EQ Mid Q", "", 0.1, 10, 0.7));
    ps.push_back(number(c + "eq.high.gain", n + "EQ High Gain", "dB", -15, 15, 0));
    ps.push_back(number(c + "eq.high.freq", n + "EQ High Frequency", "Hz", 2000, 20000, 8000));
    ps.push_back(number(c + "pan", n + "Pan", "%", -100, 100, 0));
    ps.push_back(number(c + "fader", n + "Fader", "dB", -90, 10, 0));
    ps.push_back(boolean(c + "mute", n + "Mute", false));
    ps.push_back(boolean(c + "solo", n + "Solo", false));
    ps.push_back(boolean(c + "main", n + "Assign to Main", true));
    // type.buses must be set before this runs; at its default of 0 the loop adds no sends. With 2
    // buses a strip has 24 + 2 = 26 parameters. A send starts at its minimum, -90 dB.
    for (int bus = 1; bus <= type.buses; ++bus) {
        const std::string b = "bus" + std::to_string(bus);
        ps.push_back(number(c + b + ".send", n + "Send to Bus " + std::to_string(bus), "dB", -90,
                            10, -90));
    }
}

// Parameters come in a fixed order: all strips, then level and mute for each bus, then four for
// the main, monitor and headphone outputs. With 64 channels and 8 buses that makes 64 * 32 + 8 * 2
// + 4 = 2068; with 8 and 2 it makes 8 * 26 + 2 * 2 + 4 = 216.
DeviceType mixer(std::string id, std::string name, int channels, int buses) {
    DeviceType type;
    type.id = std::move(id);
    type.name = std::move(name);
    type.kind = DeviceKind::Mixer;
    type.addable = true;
    type.channels = channels;
    // This has to be in place before the strips are built, because addChannelStrip reads the bus
    // count from the type.
    type.buses = buses;
    for (int k = 0; k < channels; ++k) type.pins.push_back(inputPin(k, "Ch " + std::to_string(k + 1)));
    type.pins.push_back(outputPin(0, "Main L"));
    type.pins.push_back(outputPin(1, "Main R"));
    // The main pair takes o0 and o1, so bus b lands one number above its own: bus 1 is o2 and bus
    // 8 is o9.
    for (int b = 1; b <= buses; ++b) type.pins.push_back(outputPin(1 + b, "Bus " + std::to_string(b)));
    for (int k = 1; k <= channels; ++k) addChannelStrip(type, k);
    for (int b = 1; b <= buses; ++b) {
        const std::string bus = "bus" + std::to_string(b);
        type.parameters.push_back(number(bus + ".level", "Bus " + std::to_string(b) + " Level", "dB", -90, 10, 0));
        type.parameters.push_back(boolean(bus + ".mute", "Bus " + std::to_string(b) + " Mute", false));
    }
    type.parameters.push_back(number("main.level", "Main Level", "dB", -90, 10, 0));
    type.parameters.push_back(boolean("main.mute", "Main Mute", false));
    // Unlike the main and bus levels, these two carry the monitorControl flag.
    type.parameters.push_back(monitorLevel("monitor.level", "Monitor Level", -12));
    type.parameters.push_back(monitorLevel("phones.level", "Headphone Level", -18));
    return type;
}

// Callers append their own parameters to the result, so "bypass" sits at position 0 in each type
// made here. The driver latencies stay 0.
DeviceType processor(std::string id, std::string name, bool stereo, double latencyMs) {
    DeviceType type;
    type.id = std::move(id);
    type.name = std::move(name);
    type.kind = DeviceKind::Processor;
    type.addable = true;
    type.pluginLatencyMs = latencyMs;
    if (stereo) {
        addStereoPins(type);
    } else {
        addMonoPins(type);
    }
    type.parameters.push_back(boolean("bypass", "Bypass", false));
    return type;
}

// The order of the list matters: the addable types go in first and the three fixed ones last, as
// types() promises. Each local is moved into the list, so it must be complete before its
// push_back.
std::vector<DeviceType> buildTypes() {
    std::vector<DeviceType> types;

    DeviceType big = mixer("mixer.64", "Studio Mixer 64", 64, 8);
    // A preset value must have the form its parameter uses: a double for a number, a bool for a
    // switch, and the exact choice text, such as "12 dB/oct", for a choice.
    big.presets.push_back(preset(1, "Podcast: two voices",
                                 {{"ch1.gain", Json(32.0)},
                                  {"ch2.gain", Json(32.0)},
                                  {"ch1.hpf.slope", Json("12 dB/oct")},
                                  {"ch2.hpf.slope", Json("12 dB/oct")},
                                  {"ch1.comp.on", Json(true)},
                                  {"ch2.comp.on", Json(true)}}));
    big.presets.push_back(preset(2, "Interview with a caller",
                                 {{"ch1.gain", Json(30.0)},
                                  {"ch3.mute", Json(false)},
                                  {"ch3.fader", Json(-6.0)},
                                  {"ch3.eq.on", Json(true)},
                                  {"ch3.eq.low.gain", Json(-4.0)}}));
    big.presets.push_back(preset(3, "Live stream",
                                 {{"main.level", Json(-3.0)},
                                  {"ch1.comp.on", Json(true)},
                                  {"ch1.comp.threshold", Json(-24.0)},
                                  {"ch1.comp.ratio", Json(4.0)}}));
    big.presets.push_back(preset(4, "Voice-over booth",
                                 {{"ch1.gain", Json(36.0)},
                                  {"ch1.gate.on", Json(true)},
                                  {"ch1.eq.on", Json(true)},
                                  {"ch1.eq.low.gain", Json(-3.0)},
                                  {"ch1.eq.high.gain", Json(2.0)}}));
    big.presets.push_back(preset(5, "Headphone mix on bus 1",
                                 {{"ch1.bus1.send", Json(-6.0)},
                                  {"ch2.bus1.send", Json(-6.0)},
                                  {"bus1.level", Json(-3.0)}}));
    // Slots may have gaps, since findPreset compares slot numbers and does not use them as
    // positions.
    big.presets.push_back(preset(128, "Initial settings",
                                 {{"ch1.gain", Json(0.0)},
                                  {"ch2.gain", Json(0.0)},
                                  {"ch3.mute", Json(true)},
                                  {"main.level", Json(0.0)},
                                  {"main.mute", Json(false)}}));
    types.push_back(std::move(big));

    // Ids here end at ch8 and bus2, so a preset copied from the larger mixer must stay within
    // those limits.
    DeviceType small = mixer("mixer.8", "Compact Mixer 8", 8, 2);
    small.presets.push_back(preset(1, "Two microphones", {{"ch1.gain", Json(30.0)}, {"ch2.gain", Json(30.0)}}));
    types.push_back(std::move(small));

    // Ids in a processor have no strip prefix: this is "low.gain", against "ch1.eq.low.gain" in a
    // mixer.
    DeviceType eq = processor("eq.parametric", "Parametric EQ", true, 0);
    eq.parameters.push_back(number("low.gain", "Low Gain", "dB", -15, 15, 0));
    eq.parameters.push_back(number("low.freq", "Low Frequency", "Hz", 20, 500, 100));
    eq.parameters.push_back(number("mid.gain", "Mid Gain", "dB", -15, 15, 0));
    eq.parameters.push_back(number("mid.freq", "Mid Frequency", "Hz", 200, 8000, 1000));
    eq.parameters.push_back(number("mid.q", "Mid Q", "", 0.1, 10, 0.7));
    eq.parameters.push_back(number("high.gain", "High Gain", "dB", -15, 15, 0));
    eq.parameters.push_back(number("high.freq", "High Frequency", "Hz", 2000, 20000, 8000));
    eq.parameters.push_back(number("output", "Output", "dB", -24, 24, 0));
    eq.presets.push_back(preset(1, "Voice clarity", {{"low.gain", Json(-3.0)}, {"mid.freq", Json(3000.0)}, {"mid.gain", Json(2.0)}}));
    eq.presets.push_back(preset(2, "Warm", {{"low.gain", Json(2.0)}, {"high.gain", Json(-2.0)}}));
    types.push_back(std::move(eq));

    DeviceType comp = processor("dyn.compressor", "Compressor", true, 0);
    comp.parameters.push_back(number("threshold", "Threshold", "dB", -60, 0, -20));
    comp.parameters.push_back(number("ratio", "Ratio", ":1", 1, 20, 3));
    comp.parameters.push_back(number("attack", "Attack", "ms", 0.1, 100, 10));
    comp.parameters.push_back(number("release", "Release", "ms", 10, 2000, 150));
    comp.parameters.push_back(number("makeup", "Makeup Gain", "dB", 0, 24, 0));
    comp.parameters.push_back(choice("knee", "Knee", {"hard", "soft"}, 1));
    comp.presets.push_back(preset(1, "Gentle voice", {{"threshold", Json(-18.0)}, {"ratio", Json(2.5)}}));
    types.push_back(std::move(comp));

    // Passing false gives one input and one output, i0 and o0.
    DeviceType gate = processor("dyn.gate", "Noise Gate", false, 0);
    gate.parameters.push_back(number("threshold", "Threshold", "dB", -80, 0, -50));
    gate.parameters.push_back(number("range", "Range", "dB", -80, 0, -40));
    gate.parameters.push_back(number("attack", "Attack", "ms", 0.1, 50, 1));
    gate.parameters.push_back(number("hold", "Hold", "ms", 0, 500, 50));
    gate.parameters.push_back(number("release", "Release", "ms", 5, 2000, 100));
    types.push_back(std::move(gate));

    DeviceType limiter = processor("dyn.limiter", "Limiter", true, 1.5);
    limiter.parameters.push_back(number("ceiling", "Ceiling", "dB", -12, 0, -1));
    limiter.parameters.push_back(number("release", "Release", "ms", 1, 1000, 50));
    types.push_back(std::move(limiter));

    DeviceType reverb = processor("fx.reverb-plate", "Plate Reverb", true, 0);
    reverb.parameters.push_back(number("mix", "Mix", "%", 0, 100, 20));
    reverb.parameters.push_back(number("decay", "Decay", "s", 0.2, 10, 1.8));
    reverb.parameters.push_back(number("predelay", "Pre-Delay", "ms", 0, 200, 10));
    reverb.parameters.push_back(number("damping", "Damping", "%", 0, 100, 40));
    reverb.presets.push_back(preset(1, "Small plate", {{"decay", Json(1.0)}, {"mix", Json(15.0)}}));
    types.push_back(std::move(reverb));

    DeviceType delay = processor("fx.delay", "Stereo Delay", true, 0);
    delay.parameters.push_back(number("time", "Time", "ms", 1, 2000, 350));
    delay.parameters.push_back(number("feedback", "Feedback", "%", 0, 95, 30));
    delay.parameters.push_back(number("mix", "Mix", "%", 0, 100, 25));
    // Choices are stored by their text, so rewording an entry makes values with the old wording
    // stop matching.
    delay.parameters.push_back(choice("sync", "Sync", {"free", "1/4", "1/8", "1/8 dotted"}, 0));
    types.push_back(std::move(delay));

    DeviceType deesser = processor("fx.deesser", "De-esser", false, 0);
    deesser.parameters.push_back(number("frequency", "Frequency", "Hz", 2000, 12000, 6500));
    deesser.parameters.push_back(number("threshold", "Threshold", "dB", -60, 0, -24));
    types.push_back(std::move(deesser));

    // The last argument is in milliseconds. This type and the limiter, with 1.5, are the two
    // processors that declare a latency above 0.
    DeviceType denoise = processor("fx.denoise", "Voice Denoiser", false, 10.667);
    denoise.parameters.push_back(number("amount", "Amount", "%", 0, 100, 60));
    denoise.parameters.push_back(choice("mode", "Mode", {"speech", "music"}, 0));
    types.push_back(std::move(denoise));

    // Built by hand instead of through processor, so it has no "bypass"; its parameter list stays
    // empty and findParameter returns -1 for any id.
    DeviceType splitter;
    splitter.id = "util.splitter-1x4";
    splitter.name = "Splitter 1x4";
    splitter.kind = DeviceKind::Splitter;
    splitter.addable = true;
    splitter.pins.push_back(inputPin(0, "In"));
    for (int k = 0; k < 4; ++k) splitter.pins.push_back(outputPin(k, "Out " + std::to_string(k + 1)));
    types.push_back(std::move(splitter));

    DeviceType gain = processor("util.gain", "Gain", true, 0);
    gain.parameters.push_back(number("gain", "Gain", "dB", -60, 24, 0));
    gain.parameters.push_back(boolean("phase", "Phase Invert", false));
    gain.parameters.push_back(boolean("mute", "Mute", false));
    types.push_back(std::move(gain));

    DeviceType recorder;
    recorder.id = "rec.multitrack";
    recorder.name = "Multitrack Recorder";
    recorder.kind = DeviceKind::Recorder;
    recorder.addable = true;
    // The recorder has inputs alone, i0 to i15, so outputCount gives 0 and no cable can start
    // here.
    for (int k = 0; k < 16; ++k) recorder.pins.push_back(inputPin(k, "Track " + std::to_string(k + 1)));
    recorder.parameters.push_back(choice("format", "File Format", {"wav 24-bit", "wav 32-bit float"}, 0));
    types.push_back(std::move(recorder));

    // Hardware and the AI endpoint are on the canvas already; nothing adds them.
    DeviceType interface;
    // addable keeps its default of false in this type and in the two that follow.
    interface.id = "hw.interface-8x8";
    interface.name = "Audio Interface 8x8";
    interface.kind = DeviceKind::AudioInterface;
    interface.driverInputMs = 2.3;
    interface.driverOutputMs = 2.6;
    const char* captureNames[] = {"Mic 1", "Mic 2", "Line 3", "Line 4", "Line 5", "Line 6", "Line 7", "Line 8"};
    const char* playbackNames[] = {"Monitor L", "Monitor R", "Phones L", "Phones R",
                                   "Line Out 5", "Line Out 6", "Line Out 7", "Line Out 8"};
    // Directions are seen from the canvas: captured sound comes out of this device, so "Mic 1" is
    // output o0, while "Monitor L" is input i0. Both loops need exactly eight names in their
    // arrays.
    for (int k = 0; k < 8; ++k) interface.pins.push_back(outputPin(k, captureNames[k]));
    for (int k = 0; k < 8; ++k) interface.pins.push_back(inputPin(k, playbackNames[k]));
    // Gain ids count from 1, so the eighth is "in8.gain" while the last capture pin is o7.
    for (int k = 1; k <= 8; ++k) {
        interface.parameters.push_back(number("in" + std::to_string(k) + ".gain",
                                              "Input " + std::to_string(k) + " Gain", "dB", 0, 60, 20));
    }
    interface.parameters.push_back(boolean("in1.phantom", "Input 1 Phantom Power", false));
    interface.parameters.push_back(boolean("in2.phantom", "Input 2 Phantom Power", false));
    // The mixers use this id as well. Ids have to be unique within one type but not across types,
    // because each type has its own index.
    interface.parameters.push_back(monitorLevel("phones.level", "Headphone Level", -12));
    types.push_back(std::move(interface));

    DeviceType speakers;
    speakers.id = "hw.monitor-speakers";
    speakers.name = "Monitor Speakers";
    // The speakers share the interface's kind but have playback pins alone, so driverInputMs stays
    // 0.
    speakers.kind = DeviceKind::AudioInterface;
    speakers.driverOutputMs = 1.8;
    speakers.pins.push_back(inputPin(0, "Left"));
    speakers.pins.push_back(inputPin(1, "Right"));
    speakers.parameters.push_back(monitorLevel("level", "Speaker Level", -20));
    speakers.parameters.push_back(boolean("dim", "Dim", false));
    types.push_back(std::move(speakers));

    DeviceType ai;
    ai.id = "kestrum.ai";
    ai.name = "Kestrum AI";
    ai.kind = DeviceKind::AiEndpoint;
    // Sixteen inputs go to the AI and two outputs come back. With no parameters, a device of this
    // type holds an empty value list.
    for (int k = 0; k < 16; ++k) ai.pins.push_back(inputPin(k, "To AI " + std::to_string(k + 1)));
    ai.pins.push_back(outputPin(0, "From AI L"));
    ai.pins.push_back(outputPin(1, "From AI R"));
    types.push_back(std::move(ai));

    // This runs once every parameter list is complete, because it records positions. The loop
    // needs a reference, or the index would go into a copy. emplace keeps an existing entry, so a
    // repeated id would resolve to its first position. Storing positions instead of pointers keeps
    // the index right when a type is copied or moved.
    for (DeviceType& type : types) {
        for (std::size_t i = 0; i < type.parameters.size(); ++i) {
            type.parameterIndex.emplace(type.parameters[i].id, static_cast<int>(i));
        }
    }
    return types;
}

}  // namespace

// The AI endpoint answers as "virtual", which does not follow its enumerator. The switch has no
// default case, so a compiler can warn when a new kind has no name yet.
const char* kindName(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::AudioInterface: return "audio_interface";
        case DeviceKind::Mixer: return "mixer";
        case DeviceKind::Processor: return "processor";
        case DeviceKind::Splitter: return "splitter";
        case DeviceKind::Recorder: return "recorder";
        case DeviceKind::AiEndpoint: return "virtual";
    }
    // Reached when the value matches none of the cases above; the function then still returns a
    // valid string.
    return "processor";
}

// Compares ids one by one, exactly and with case. The longest pin list, that of the large mixer,
// has 64 + 2 + 8 = 74 entries.
int DeviceType::findPin(std::string_view pinId) const {
    for (std::size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].id == pinId) return static_cast<int>(i);
    }
    return -1;
}

// Uses the index because a mixer can have 2068 parameters. The map is keyed by std::string, hence
// the temporary. Until the index is filled, every id gives -1.
int DeviceType::findParameter(std::string_view parameterId) const {
    auto it = parameterIndex.find(std::string(parameterId));
    return it == parameterIndex.end() ? -1 : it->second;
}

// Gives nullptr for an empty slot. The pointer leads into presets, so it is valid as long as that
// vector is unchanged.
const Preset* DeviceType::findPreset(int slot) const {
    for (const Preset& p : presets) {
        if (p.slot == slot) return &p;
    }
    return nullptr;
}

int DeviceType::inputCount() const {
    int n = 0;
    for (const Pin& p : pins) n += p.isOutput ? 0 : 1;
    return n;
}

// Each pin is either an input or an output, so the rest are outputs: the large mixer has 74 - 64 =
// 10.
int DeviceType::outputCount() const {
    return static_cast<int>(pins.size()) - inputCount();
}

// The list is built and indexed in full before the constructor ends, so lookups need no further
// setup.
DeviceCatalogue::DeviceCatalogue() : types_(buildTypes()) {}

// Gives nullptr for an unknown id. Devices keep the returned pointer, so types_ must not grow or
// be reordered while a project uses it.
const DeviceType* DeviceCatalogue::find(std::string_view typeId) const {
    for (const DeviceType& t : types_) {
        if (t.id == typeId) return &t;
    }
    return nullptr;
}

// The 64-bit variant: unsigned arithmetic wraps around by definition, and the hash depends on
// that. Empty input returns the starting value.
unsigned long long fnv1a(std::string_view bytes) {
    unsigned long long h = 14695981039346656037ull;
    // The unsigned type matters: a signed char of 0x80 or above would be sign-extended and flip
    // the upper bits of the hash too.
    for (unsigned char c : bytes) {
        // FNV-1a mixes the byte in before it multiplies; swapping the two steps gives a different
        // hash.
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex16(unsigned long long value) {
    // Sixteen digits and the closing null. Padding with zeros keeps the length fixed, so 255
    // becomes "00000000000000ff".
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", value);
    return buffer;
}

// The order of the pairs counts: the same values listed differently give another fingerprint. So
// does any change in how Json writes a value.
std::string presetFingerprint(const std::vector<std::pair<std::string, Json>>& values) {
    std::string content;
    for (const auto& [id, value] : values) {
        content += id;
        // The separators keep neighbouring parts apart. Without them, id "ch1" with a value
        // written 23 and id "ch12" with a value written 3 would both read "ch123".
        content += '=';
        value.dumpTo(content);
        content += '\n';
    }
    return "fp-" + hex16(fnv1a(content));
}

}  // namespace kst::standin
