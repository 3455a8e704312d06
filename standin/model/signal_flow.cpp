#include "model/signal_flow.h"

#include <cstdlib>
#include <deque>
#include <map>

namespace kst::standin {

namespace {

struct Link {
    std::string outputPin;
    std::vector<Blocker> blockers;
};

// The best way found so far to reach a pin.
struct Label {
    std::vector<std::string> through;
    std::vector<Blocker> blockers;
};

std::string pinKey(const PinRef& ref) {
    return ref.device + "/" + ref.pin;
}

bool isSink(DeviceKind kind) {
    return kind == DeviceKind::AudioInterface || kind == DeviceKind::Recorder ||
           kind == DeviceKind::AiEndpoint;
}

bool isSource(DeviceKind kind) {
    return kind == DeviceKind::AudioInterface || kind == DeviceKind::AiEndpoint;
}

// The number in a pin id such as "i12", or -1.
int pinNumber(const std::string& pinId) {
    if (pinId.size() < 2) return -1;
    char* end = nullptr;
    long n = std::strtol(pinId.c_str() + 1, &end, 10);
    return *end == '\0' && n >= 0 ? static_cast<int>(n) : -1;
}

void blockWhen(bool condition, const Device& device, const std::string& parameter,
               const Project& project, std::vector<Blocker>& blockers) {
    if (condition) blockers.push_back(Blocker{device.id, parameter, project.value(device, parameter)});
}

bool isOn(const Project& project, const Device& device, const std::string& parameter) {
    return project.value(device, parameter).kind() == Json::Boolean &&
           project.value(device, parameter).number() != 0;
}

bool isOff(const Project& project, const Device& device, const std::string& parameter) {
    return !isOn(project, device, parameter);
}

// A fader or send at its lowest position lets nothing through.
bool isClosed(const Project& project, const Device& device, const std::string& parameter) {
    return project.value(device, parameter).numberOr(0) <= -90;
}

std::vector<Link> mixerLinks(const Project& project, const Device& mixer, int input,
                             bool ignoreSettings) {
    std::vector<Link> links;
    if (input >= mixer.type->channels) return links;
    const std::string strip = "ch" + std::to_string(input + 1) + ".";
    std::vector<Blocker> toMain;
    if (!ignoreSettings) {
        blockWhen(isOn(project, mixer, strip + "mute"), mixer, strip + "mute", project, toMain);
        blockWhen(isOff(project, mixer, strip + "main"), mixer, strip + "main", project, toMain);
        blockWhen(isClosed(project, mixer, strip + "fader"), mixer, strip + "fader", project, toMain);
        blockWhen(isOn(project, mixer, "main.mute"), mixer, "main.mute", project, toMain);
    }
    links.push_back(Link{"o0", toMain});
    links.push_back(Link{"o1", toMain});
    for (int bus = 1; bus <= mixer.type->buses; ++bus) {
        const std::string b = "bus" + std::to_string(bus);
        std::vector<Blocker> toBus;
        if (!ignoreSettings) {
            blockWhen(isOn(project, mixer, strip + "mute"), mixer, strip + "mute", project, toBus);
            blockWhen(isClosed(project, mixer, strip + b + ".send"), mixer, strip + b + ".send",
                      project, toBus);
            blockWhen(isOn(project, mixer, b + ".mute"), mixer, b + ".mute", project, toBus);
        }
        links.push_back(Link{"o" + std::to_string(1 + bus), toBus});
    }
    return links;
}

// Where sound entering `inputPin` of `device` leaves it, and what settings
// stop it on the way. Sinks pass nothing on.
std::vector<Link> internalLinks(const Project& project, const Device& device,
                                const std::string& inputPin, bool ignoreSettings) {
    std::vector<Link> links;
    const DeviceType& type = *device.type;
    int input = pinNumber(inputPin);
    if (input < 0) return links;
    switch (type.kind) {
        case DeviceKind::Mixer:
            return mixerLinks(project, device, input, ignoreSettings);
        case DeviceKind::Processor: {
            std::vector<Blocker> blockers;
            if (!ignoreSettings && type.findParameter("mute") >= 0) {
                blockWhen(isOn(project, device, "mute"), device, "mute", project, blockers);
            }
            if (type.inputCount() == 1) {
                for (const Pin& p : type.pins) {
                    if (p.isOutput) links.push_back(Link{p.id, blockers});
                }
            } else if (type.findPin("o" + std::to_string(input)) >= 0) {
                links.push_back(Link{"o" + std::to_string(input), blockers});
            }
            return links;
        }
        case DeviceKind::Splitter:
            for (const Pin& p : type.pins) {
                if (p.isOutput) links.push_back(Link{p.id, {}});
            }
            return links;
        default:
            return links;
    }
}

// Labels for every pin reachable from `start`, each with the fewest
// blocking settings found. A label improves only when it has strictly fewer
// blockers, so the search ends on any graph, loops included.
std::map<std::string, Label> explore(const Project& project, const PinRef& start,
                                     bool ignoreSettings) {
    std::map<std::string, Label> labels;
    std::deque<PinRef> queue;
    labels[pinKey(start)] = Label{};
    queue.push_back(start);

    auto relax = [&](const PinRef& pin, Label label) {
        auto it = labels.find(pinKey(pin));
        if (it != labels.end() && it->second.blockers.size() <= label.blockers.size()) return;
        labels[pinKey(pin)] = std::move(label);
        queue.push_back(pin);
    };

    while (!queue.empty()) {
        PinRef pin = queue.front();
        queue.pop_front();
        const Label label = labels[pinKey(pin)];
        const Pin* info = project.findPin(pin);
        if (info == nullptr) continue;
        if (info->isOutput) {
            for (const Cable& c : project.cables) {
                if (c.from == pin) relax(c.to, label);
            }
            continue;
        }
        const Device& device = *project.findDevice(pin.device);
        if (isSink(device.type->kind)) continue;
        for (Link& link : internalLinks(project, device, pin.pin, ignoreSettings)) {
            Label next = label;
            next.through.push_back(device.id);
            for (Blocker& b : link.blockers) next.blockers.push_back(std::move(b));
            relax(PinRef{device.id, link.outputPin}, std::move(next));
        }
    }
    return labels;
}

Level silence() {
    return Level{};
}

Level sourceLevel(const Project& project, const Device& device, const PinRef& pin) {
    if (device.type->kind == DeviceKind::AiEndpoint) {
        return project.fromAi.open() ? Level{true, -16.0, -23.5} : silence();
    }
    // Fixed signals at the interface's capture pins: two talking microphones.
    if (pin.pin == "o0") return Level{true, -14.2, -22.5};
    if (pin.pin == "o1") return Level{true, -18.0, -26.4};
    return silence();
}

}  // namespace

std::vector<Route> computeRoutes(const Project& project) {
    std::vector<Route> routes;
    for (const Device& source : project.devices) {
        if (!isSource(source.type->kind)) continue;
        for (const Pin& out : source.type->pins) {
            if (!out.isOutput) continue;
            const PinRef from{source.id, out.id};
            std::map<std::string, Label> labels = explore(project, from, false);
            for (const Device& sink : project.devices) {
                if (!isSink(sink.type->kind)) continue;
                for (const Pin& in : sink.type->pins) {
                    if (in.isOutput) continue;
                    auto it = labels.find(pinKey(PinRef{sink.id, in.id}));
                    if (it == labels.end()) continue;
                    routes.push_back(Route{from, PinRef{sink.id, in.id}, it->second.through,
                                           it->second.blockers});
                }
            }
        }
    }
    return routes;
}

bool findPath(const Project& project, const PinRef& from, const PinRef& to, Route& path) {
    std::map<std::string, Label> labels = explore(project, from, false);
    auto it = labels.find(pinKey(to));
    if (it == labels.end() || from == to) return false;
    path = Route{from, to, it->second.through, it->second.blockers};
    return true;
}

bool wouldCloseLoop(const Project& project, const Cable& cable) {
    std::map<std::string, Label> labels = explore(project, cable.to, true);
    return labels.count(pinKey(cable.from)) != 0;
}

bool isMetered(const Project& project, const PinRef& pin) {
    const Device* d = project.findDevice(pin.device);
    if (d == nullptr || project.findPin(pin) == nullptr) return false;
    return d->type->kind == DeviceKind::AudioInterface || d->type->kind == DeviceKind::AiEndpoint;
}

Level levelAt(const Project& project, const std::vector<Route>& routes, const PinRef& pin) {
    const Device* device = project.findDevice(pin.device);
    const Pin* info = project.findPin(pin);
    if (device == nullptr || info == nullptr) return silence();
    if (info->isOutput) return sourceLevel(project, *device, pin);
    Level loudest = silence();
    for (const Route& r : routes) {
        if (!(r.to == pin) || !r.isSet()) continue;
        if (device->type->kind == DeviceKind::AiEndpoint && r.from.device == device->id) continue;
        const Device* source = project.findDevice(r.from.device);
        Level l = sourceLevel(project, *source, r.from);
        if (l.active && (!loudest.active || l.peakDbfs > loudest.peakDbfs)) loudest = l;
    }
    return loudest;
}

Json routeJson(const Route& route) {
    Json r(Json::Object);
    r.set("from", pinRefJson(route.from));
    r.set("to", pinRefJson(route.to));
    r.set("state", Json(route.isSet() ? "set" : "possible"));
    Json through(Json::Array);
    for (const std::string& d : route.through) through.push(Json(d));
    r.set("through", std::move(through));
    if (!route.isSet()) {
        Json blocked(Json::Array);
        for (const Blocker& b : route.blockers) {
            Json o(Json::Object);
            o.set("node", Json(b.device));
            o.set("parameter", Json(b.parameter));
            o.set("value", b.value);
            blocked.push(std::move(o));
        }
        r.set("blockedBy", std::move(blocked));
    }
    return r;
}

}  // namespace kst::standin
