// How sound travels through the project: routes from sources to sinks as the
// mixers are set now (or only "possible" with other settings), paths between
// two pins, feedback loops, and the levels that the meters would show.
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "model/project.h"

namespace kst::standin {

// A setting that keeps sound from passing, with its current value.
struct Blocker {
    std::string device;
    std::string parameter;
    Json value;
};

struct Route {
    PinRef from;  // a source: an output of an audio interface or of the AI endpoint
    PinRef to;    // a sink: an input of an audio interface, a recorder or the AI endpoint
    std::vector<std::string> through;  // devices passed on the way, in order
    std::vector<Blocker> blockers;     // empty: sound arrives as set now
    bool isSet() const { return blockers.empty(); }
};

// Every source-to-sink route, sources and sinks in canvas order; for each
// pair the path with the fewest blocking settings.
std::vector<Route> computeRoutes(const Project& project);

// The path from an output pin to an input pin with the fewest blocking
// settings; false when no cables lead there.
bool findPath(const Project& project, const PinRef& from, const PinRef& to, Route& path);

// Whether adding `cable` would close a loop (sound fed back into itself),
// whatever the mixers are set to.
bool wouldCloseLoop(const Project& project, const Cable& cable);

struct Level {
    bool active = false;  // false: measured, but below the silence floor
    double peakDbfs = -120;
    double rmsDbfs = -120;
};

// Whether the pin has a meter: pins of audio interfaces and of the AI endpoint.
bool isMetered(const Project& project, const PinRef& pin);
// The level at a metered pin. Inputs of the AI endpoint never carry the
// AI's own voice (it is taken out of what the AI hears).
Level levelAt(const Project& project, const std::vector<Route>& routes, const PinRef& pin);

Json routeJson(const Route& route);

}  // namespace kst::standin
