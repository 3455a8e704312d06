// set_control: one monitor level, within what the user agreed to.
//
// The first call for a level asks the user. They are shown the level this
// call asks for; agreeing fixes that as the agreed level and allows, for ten
// minutes, anything from the parameter's minimum up to 3 dB above it. The
// ceiling stays where it is however many steps follow, so small steps cannot
// creep upwards. Out of range is refused, never clamped.
#include <algorithm>
#include <cmath>

#include "tools/describe.h"
#include "tools/tools.h"

namespace kst::standin {

namespace {

// Expired grants are skipped, not removed; a grant has already ended at the very moment `until`.
// The pointer leads into state.grants and holds only until that vector is changed.
ControlGrant* findGrant(StudioState& state, const std::string& owner, const std::string& device,
                        const std::string& parameter, double now) {
    for (ControlGrant& g : state.grants) {
        if (g.owner == owner && g.device == device && g.parameter == parameter && now < g.until) return &g;
    }
    return nullptr;
}

Json rangeJson(const ControlGrant& grant) {
    Json r(Json::Object);
    r.set("agreedDb", Json(grant.agreedDb));
    r.set("maxDb", Json(grant.ceilingDb));
    return r;
}

}  // namespace

// The checks run in a fixed order: repeated request, device, parameter, range, consent, ceiling.
// The level is written only after all of them, so a refused call leaves it as it was. It also
// leaves no request record, so its requestId can be used again.
ToolAnswer setControl(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    ToolAnswer refusal;
    if (!checkProject(state, args, true, refusal)) return refusal;
    std::string nodeId = args.text("node");
    std::string parameterId = args.text("parameter");
    // NaN stands for a missing value, since 0 is an ordinary level. The isfinite test below turns
    // it away together with infinities.
    double value = args.number("value", std::nan(""));
    std::string requestId = args.text("requestId");
    if (!args.ok()) return args.error();
    if (nodeId.empty() || parameterId.empty() || requestId.empty() || !std::isfinite(value)) {
        return failure("INVALID_ARGUMENT", "node, parameter, value and requestId are required");
    }
    const std::string& owner = call.client.name;
    const std::string subject = nodeId + " " + parameterId + " " + numberText(value);

    // Comes before the checks of device and consent, so a repeat gets its first receipt back even
    // after the grant has run out or the level has moved on. The receipt is the stored one, with
    // consentExpiresInSeconds as it was then. The same requestId with another device, parameter or
    // value is a conflict.
    if (RequestRecord* earlier = state.findRequest(requestId, owner)) {
        if (earlier->tool != "set_control" || earlier->subject != subject) {
            return failure("REQUEST_ID_CONFLICT", "The requestId " + requestId +
                                                      " was used for another request; choose a new one.");
        }
        return success(earlier->receipt, "Already set; nothing was changed again.");
    }

    Project& project = state.project;
    Device* device = project.findDevice(nodeId);
    if (device == nullptr) return failure("UNKNOWN_DEVICE", "There is no device " + nodeId + " on the canvas.");
    // The index serves both the type's parameter list and device->values, so the two must keep the
    // same order.
    int index = device->type->findParameter(parameterId);
    if (index < 0) {
        return failure("UNKNOWN_PARAMETER", device->name + " (" + nodeId + ") has no parameter " + parameterId + ".");
    }
    const Parameter& info = device->type->parameters[index];
    if (!info.monitorControl) {
        return failure("NOT_A_MONITOR_CONTROL", parameterId + " is not a monitor level; change it with propose_patch.");
    }
    // Both limits themselves are accepted. Checking before consent means the user is never asked
    // about a level that could not be set.
    if (value < info.minimum || value > info.maximum) {
        return failure("OUT_OF_RANGE", parameterId + " goes from " + numberText(info.minimum) + " to " +
                                           numberText(info.maximum) + " dB; " + numberText(value) +
                                           " dB is outside and was not set.");
    }

    ControlGrant* grant = findGrant(state, owner, nodeId, parameterId, call.now);
    if (grant == nullptr) {
        std::string question = "Let the assistant set " + info.name + " on " + device->name + " to " +
                               numberText(value) + " dB, and up to " + numberText(controlHeadroomDb) +
                               " dB above that for the next " + numberText(controlConsentSeconds / 60) +
                               " minutes?";
        if (!state.askUser(Consent::ControlRange, question)) {
            return failure("USER_DECLINED", "The user did not agree to changes of " + parameterId + ".");
        }
        // Clears expired grants for the same owner, device and parameter, so at most one is left
        // after the push below. It runs only once the user has agreed.
        std::erase_if(state.grants, [&](const ControlGrant& g) {
            return g.owner == owner && g.device == nodeId && g.parameter == parameterId;
        });
        ControlGrant fresh;
        fresh.owner = owner;
        fresh.device = nodeId;
        fresh.parameter = parameterId;
        fresh.agreedDb = value;
        // With a headroom of 3 dB and a maximum of 6, agreeing to -20 gives a ceiling of -17,
        // while agreeing to 5 gives 6 and not 8.
        fresh.ceilingDb = std::min(value + controlHeadroomDb, info.maximum);
        fresh.until = call.now + controlConsentSeconds;
        state.grants.push_back(fresh);
        // Taken after push_back, which may move the vector's elements and would leave an earlier
        // pointer dangling.
        grant = &state.grants.back();
    }
    // Can only refuse under an earlier grant, since a fresh ceiling is never below the value just
    // asked for. After agreeing to -20 with 3 dB of headroom, -17 passes and -16 is refused, even
    // if the level stands at -17 by then.
    if (value > grant->ceilingDb) {
        return failure("LIMIT_EXCEEDED", "At most " + numberText(grant->ceilingDb) + " dB: " +
                                             numberText(controlHeadroomDb) + " dB above the " +
                                             numberText(grant->agreedDb) +
                                             " dB the user agreed to, counted over all steps.");
    }

    device->values[index] = Json(value);
    // Levels have their own counter. project.revision, to which plans are bound, stays the same
    // and is what appliedRevision reports.
    project.controlRevision += 1;
    Json a(Json::Object);
    a.set("state", Json("applied"));
    a.set("value", Json(value));
    a.set("appliedRevision", Json(project.revision));
    a.set("allowedRange", rangeJson(*grant));
    a.set("consentExpiresInSeconds", Json(std::ceil(grant->until - call.now)));

    RequestRecord record;
    record.owner = owner;
    record.requestId = requestId;
    record.tool = "set_control";
    record.subject = subject;
    record.state = "applied";
    // A copy, because `a` itself is moved into the answer below.
    record.receipt = a;
    state.requests.push_back(std::move(record));
    return success(std::move(a), info.name + " on " + device->name + " is now " + numberText(value) + " dB.");
}

}  // namespace kst::standin
