// Tools that measure or work out what sound does: meters and latency.
#include <cmath>

#include "model/signal_flow.h"
#include "tools/describe.h"
#include "tools/tools.h"

namespace kst::standin {

namespace {

// Rounds to whole microseconds: 5.33333 becomes 5333.33, then 5333, then 5.333.
double roundMs(double ms) {
    return std::round(ms * 1000) / 1000;
}

// Counts the client's meter requests over the last second.
bool admitMeterRequest(StudioState& state, const std::string& client, double now) {
    // Keeps the times of admitted calls per client, oldest first, which relies on `now` never
    // going backwards. At now = 10.0 a call from 9.0 has dropped out and one from 9.001 still
    // counts. A refused call is not recorded, so asking again too early does not lengthen the
    // wait.
    std::deque<double>& times = state.meterCalls[client];
    while (!times.empty() && times.front() <= now - 1.0) times.pop_front();
    if (times.size() >= static_cast<std::size_t>(meterRequestsPerSecond)) return false;
    times.push_back(now);
    return true;
}

// The order of the cases matters: a pin that is missing or not metered is unavailable whatever the
// revision, so the client is not told to wait for a reading that cannot come. Levels are given
// only in the last case, so a pending tap carries no figures from the older state.
Json tapJson(const Project& project, const std::vector<Route>& routes, const PinRef& pin,
             bool pending, double waitingFor) {
    Json t(Json::Object);
    t.set("tap", pinRefJson(pin));
    if (project.findPin(pin) == nullptr) {
        t.set("state", Json("unavailable"));
        t.set("reason", Json("There is no such pin on the canvas."));
    } else if (!isMetered(project, pin)) {
        t.set("state", Json("unavailable"));
        t.set("reason", Json("Only pins of audio interfaces and of Kestrum's virtual devices are metered."));
    } else if (pending) {
        t.set("state", Json("pending"));
        t.set("reason", Json("Waiting for revision " + numberText(waitingFor) + " to be running."));
    } else {
        Level level = levelAt(project, routes, pin);
        t.set("state", Json(level.active ? "active" : "silent"));
        t.set("peakDbfs", Json(level.peakDbfs));
        t.set("rmsDbfs", Json(level.rmsDbfs));
    }
    return t;
}

// An empty `device` or a null `direction` leaves that member out: buffers belong to no single
// device here, and plugins have no direction.
Json component(const char* kind, const std::string& device, const char* direction, double ms) {
    Json c(Json::Object);
    c.set("kind", Json(kind));
    if (!device.empty()) c.set("device", Json(device));
    if (direction != nullptr) c.set("direction", Json(direction));
    c.set("ms", Json(roundMs(ms)));
    c.set("declared", Json(true));
    return c;
}

}  // namespace

ToolAnswer getMeters(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    ToolAnswer refusal;
    if (!checkProject(state, args, false, refusal)) return refusal;
    const Json& taps = args.array("taps");
    double minApplied = args.integer("minAppliedRevision", 0);
    // 0 marks a window that was not given. The value is only echoed in the answer; nothing here
    // waits or averages over it.
    double windowMs = args.integerIn("windowMs", 50, 3000, 0);
    if (!args.ok()) return args.error();
    if (taps.kind() != Json::Array || taps.itemsOrEmpty().empty() || taps.itemsOrEmpty().size() > 32) {
        return failure("INVALID_ARGUMENT", "arguments.taps must hold 1 to 32 taps");
    }
    std::vector<PinRef> pins;
    for (const Json& tap : taps.itemsOrEmpty()) {
        PinRef pin;
        if (!readPinRef(tap, pin)) {
            return failure("INVALID_ARGUMENT", "each tap must be [\"device id\",\"pin id\"]");
        }
        pins.push_back(pin);
    }
    // Stands after the argument checks, so a malformed request does not use up any of the client's
    // allowance.
    if (!admitMeterRequest(state, call.client.name, call.now)) {
        return failure("RATE_LIMITED", "At most " + std::to_string(meterRequestsPerSecond) +
                                           " meter requests a second; wait a moment and ask again.");
    }

    const Project& p = state.project;
    // At revision 7, asking for 8 gives pending and asking for 7 gives levels.
    const bool pending = minApplied > p.revision;
    const std::vector<Route> routes = computeRoutes(p);
    Json out(Json::Array);
    int active = 0;
    int silent = 0;
    for (const PinRef& pin : pins) {
        Json t = tapJson(p, routes, pin, pending, minApplied);
        // Copied into a string of its own, because `t` is moved into the list a few lines down.
        // Pending and unavailable taps enter neither count, so the two sums can be smaller than
        // the number of taps.
        const std::string s(t.get("state").textOrEmpty());
        active += s == "active" ? 1 : 0;
        silent += s == "silent" ? 1 : 0;
        out.push(std::move(t));
    }
    Json a(Json::Object);
    a.set("taps", std::move(out));
    a.set("appliedRevision", Json(p.revision));
    if (windowMs > 0) a.set("windowMs", Json(windowMs));
    std::string text = std::to_string(pins.size()) + " taps: " + std::to_string(active) +
                       " active, " + std::to_string(silent) + " silent";
    if (pending) text += "; revision " + numberText(minApplied) + " is not running yet";
    return success(std::move(a), text + ".");
}

// Finds one path through the cables and adds up the latencies declared along it, in the order the
// signal meets them: input driver and buffer, plugins, output buffer and driver. Nothing is
// measured.
ToolAnswer getLatency(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    ToolAnswer refusal;
    if (!checkProject(state, args, false, refusal)) return refusal;
    const Json& sourceArg = args.array("source");
    const Json& sinkArg = args.array("sink");
    if (!args.ok()) return args.error();
    PinRef source;
    PinRef sink;
    if (!readPinRef(sourceArg, source) || !readPinRef(sinkArg, sink)) {
        return failure("INVALID_ARGUMENT", "source and sink must each be [\"device id\",\"pin id\"]");
    }
    const Project& p = state.project;
    const Pin* from = p.findPin(source);
    const Pin* to = p.findPin(sink);
    if (from == nullptr || to == nullptr) {
        // When both pins are missing, the source is the one named.
        const PinRef& missing = from == nullptr ? source : sink;
        return failure("UNKNOWN_PIN", "There is no pin " + missing.pin + " on a device " + missing.device + ".");
    }
    if (!from->isOutput || to->isOutput) {
        return failure("WRONG_DIRECTION", "The source must be an output pin and the sink an input pin.");
    }

    Route path;
    Json a(Json::Object);
    // `path` may be used only when this succeeds. Without a path the call is still a success, and
    // totalMs gets an empty Json instead of 0, so that no connection does not read as no delay.
    if (!findPath(p, source, sink, path)) {
        a.set("connected", Json(false));
        a.set("totalMs", Json());
        a.set("components", Json(Json::Array));
        return success(std::move(a), "No cables lead from " + pinLabel(p, source) + " to " + pinLabel(p, sink) + ".");
    }
    // Frames divided by frames per second give seconds, hence the factor of 1000. The same buffer
    // time is counted once at each end that is an audio interface.
    const double bufferMs = p.bufferFrames / p.sampleRate * 1000;
    // Both lookups can be dereferenced because findPin has already found a pin on each of these
    // devices.
    const Device& sourceDevice = *p.findDevice(source.device);
    const Device& sinkDevice = *p.findDevice(sink.device);
    Json components(Json::Array);
    double total = 0;
    auto add = [&](Json c) {
        // Adds the rounded figure of the component, so the total agrees with the listed parts. Two
        // buffers of 5.33333 ms are listed as 5.333 each and give 10.666, where rounding only the
        // sum would give 10.667.
        total += c.get("ms").number();
        components.push(std::move(c));
    };
    if (sourceDevice.type->kind == DeviceKind::AudioInterface) {
        add(component("driver", sourceDevice.id, "input", sourceDevice.type->driverInputMs));
        add(component("buffer", "", "input", bufferMs));
    }
    for (const std::string& id : path.through) {
        const Device& d = *p.findDevice(id);
        // Devices on the path that declare no plugin latency are left out instead of being listed
        // with 0 ms.
        if (d.type->pluginLatencyMs > 0) add(component("plugin", d.id, nullptr, d.type->pluginLatencyMs));
    }
    if (sinkDevice.type->kind == DeviceKind::AudioInterface) {
        add(component("buffer", "", "output", bufferMs));
        add(component("driver", sinkDevice.id, "output", sinkDevice.type->driverOutputMs));
    }
    // Rounded once more because adding decimal fractions in binary can leave a tiny remainder in
    // the last digits.
    total = roundMs(total);
    a.set("connected", Json(true));
    a.set("totalMs", Json(total));
    a.set("components", std::move(components));
    a.set("routeState", Json(path.isSet() ? "set" : "possible"));
    return success(std::move(a), "Declared latency " + numberText(total) + " ms from " +
                                     pinLabel(p, source) + " to " + pinLabel(p, sink) + ".");
}

}  // namespace kst::standin
