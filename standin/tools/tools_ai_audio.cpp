// AI Audio: the virtual device "Kestrum AI" through which a companion app
// hears (toAi) and speaks (fromAi). Permissions come only from the user
// (through a plan); the assistant's own mute and leave_audio only ever
// close things.
#include "model/signal_flow.h"
#include "tools/describe.h"
#include "tools/plan_builder.h"
#include "tools/tools.h"

namespace kst::standin {

namespace {

// `signal` is worked out by the caller, because the flags in `d` say only whether sound may pass,
// not whether there is any.
Json directionJson(const AiDirection& d, bool signal) {
    Json o(Json::Object);
    o.set("allowed", Json(d.allowed));
    o.set("mutedByUser", Json(d.mutedByUser));
    o.set("mutedByYou", Json(d.mutedByYou));
    o.set("blocked", Json(d.blocked));
    o.set("open", Json(d.open()));
    o.set("signal", Json(signal ? "active" : "silent"));
    return o;
}

// Takes routes computed beforehand, so they are not worked out again for each pin. An AI device
// without input pins counts as silent.
bool anyInputActive(const Project& project, const Device& ai, const std::vector<Route>& routes) {
    for (const Pin& p : ai.type->pins) {
        if (!p.isOutput && levelAt(project, routes, PinRef{ai.id, p.id}).active) return true;
    }
    return false;
}

// {"toAi":…,"fromAi":…}, the state of both directions now.
Json directionsJson(const Project& project) {
    const Device* ai = project.aiDevice();
    std::vector<Route> routes = computeRoutes(project);
    // The null check has to stay ahead of anyInputActive, which is handed *ai. A closed direction
    // reports silent even when sound arrives at an AI input.
    bool hears = ai != nullptr && project.toAi.open() && anyInputActive(project, *ai, routes);
    // No level is measured for the voice: fromAi shows "active" exactly when the direction is
    // open.
    bool speaks = project.fromAi.open();
    Json a(Json::Object);
    a.set("toAi", directionJson(project.toAi, hears));
    a.set("fromAi", directionJson(project.fromAi, speaks));
    return a;
}

// Gives the first input, in the type's pin order, that no cable of `project` ends at, or "" when
// all are taken. Callers pass the draft's scratch project, so inputs used by earlier steps of the
// same plan count as taken.
std::string firstFreeAiInput(const Project& project, const Device& ai) {
    for (const Pin& p : ai.type->pins) {
        if (!p.isOutput && project.cableInto(PinRef{ai.id, p.id}) == nullptr) return p.id;
    }
    return "";
}

// An empty list succeeds and leaves `pins` empty; whether that is acceptable depends on the role,
// which requestParticipation checks afterwards. On failure `pins` may hold the items read so far,
// so it must not be used.
bool readPins(const Json& list, const char* what, std::vector<PinRef>& pins, ToolAnswer& refusal) {
    for (const Json& item : list.itemsOrEmpty()) {
        PinRef pin;
        if (!readPinRef(item, pin)) {
            refusal = failure("INVALID_ARGUMENT", std::string("each of ") + what + " must be [\"device id\",\"pin id\"]");
            return false;
        }
        pins.push_back(pin);
    }
    return true;
}

// Checks that `pin` exists, faces the right way and is not the AI's own.
bool checkEnd(const Project& project, const Device& ai, const PinRef& pin, bool wantOutput,
              ToolAnswer& refusal) {
    if (project.findDevice(pin.device) == nullptr) {
        refusal = failure("UNKNOWN_DEVICE", "There is no device " + pin.device + " on the canvas.");
        return false;
    }
    const Pin* info = project.findPin(pin);
    if (info == nullptr) {
        refusal = failure("UNKNOWN_PIN", "There is no pin " + pin.pin + " on " + pin.device + ".");
        return false;
    }
    if (info->isOutput != wantOutput) {
        refusal = failure("WRONG_DIRECTION", wantOutput ? "Sources are output pins; " + pin.pin + " is an input."
                                                        : "Destinations are input pins; " + pin.pin + " is an output.");
        return false;
    }
    // Tested last, so it is reached only for a pin that exists and faces the right way. As a
    // source that means an AI output; an AI input named as a source has already been refused with
    // WRONG_DIRECTION.
    if (pin.device == ai.id) {
        refusal = failure("OWN_VOICE", wantOutput ? "Your own voice is never part of what you hear."
                                                  : "Your voice cannot be sent back into Kestrum AI.");
        return false;
    }
    return true;
}

// Each source is judged against the draft's scratch project, which connect changes as the loop
// goes. With one free AI input and two new sources, the first takes the input and the second is
// refused with NO_FREE_INPUT. The caller then drops the whole draft, so no half-made plan is
// stored. A source listed twice gets one cable and a note.
bool planListening(PlanDraft& draft, const Device& ai, const std::vector<PinRef>& sources, ToolAnswer& refusal) {
    for (const PinRef& source : sources) {
        if (!checkEnd(draft.scratch(), ai, source, true, refusal)) return false;
        bool reaches = false;
        // A cable to any input of the AI counts, since the caller names sources only and leaves
        // the choice of input to this function. Testing this before looking for a free input lets
        // a connected source pass even when the AI's inputs are full.
        for (const Cable& c : draft.scratch().cables) reaches |= c.from == source && c.to.device == ai.id;
        if (reaches) {
            draft.note(pinLabel(draft.scratch(), source) + " reaches Kestrum AI already.");
            continue;
        }
        std::string input = firstFreeAiInput(draft.scratch(), ai);
        if (input.empty()) {
            refusal = failure("NO_FREE_INPUT", "Every input of Kestrum AI is in use.");
            return false;
        }
        Cable cable{source, PinRef{ai.id, input}};
        std::string code;
        std::string message;
        if (!draft.checkConnect(cable, code, message)) {
            refusal = failure(code.c_str(), message);
            return false;
        }
        draft.connect(cable);
    }
    return true;
}

// The caller names the exact input here, so only a cable from the voice to that very pin counts as
// done already. An input taken by another source is left to checkConnect, which refuses it.
bool planSpeaking(PlanDraft& draft, const Device& ai, const std::vector<PinRef>& destinations, ToolAnswer& refusal) {
    // Every voice cable starts at this one output, however many destinations there are, so the
    // AI's device type must have a pin with the id "o0".
    const PinRef voice{ai.id, "o0"};
    for (const PinRef& destination : destinations) {
        if (!checkEnd(draft.scratch(), ai, destination, false, refusal)) return false;
        if (draft.scratch().hasCable(Cable{voice, destination})) {
            draft.note(pinLabel(draft.scratch(), destination) + " gets the AI's voice already.");
            continue;
        }
        std::string code;
        std::string message;
        if (!draft.checkConnect(Cable{voice, destination}, code, message)) {
            refusal = failure(code.c_str(), message);
            return false;
        }
        draft.connect(Cable{voice, destination});
    }
    return true;
}

}  // namespace

ToolAnswer getAiStatus(StudioState& state, const ToolCall&) {
    const Project& p = state.project;
    const Device* ai = p.aiDevice();
    Json a(Json::Object);
    a.set("endpoint", Json(ai != nullptr ? "installed" : "not_installed"));
    // `node` is left out when the device is missing, while toAi and fromAi are still reported,
    // since the project holds them apart from the device.
    if (ai != nullptr) a.set("node", Json(ai->id));
    Json apps(Json::Array);
    Json companion(Json::Object);
    companion.set("name", Json("Voice Companion"));
    apps.push(std::move(companion));
    a.set("apps", std::move(apps));
    Json directions = directionsJson(p);
    a.set("toAi", directions.get("toAi"));
    a.set("fromAi", directions.get("fromAi"));
    std::string text = std::string("Kestrum AI: hearing ") + (p.toAi.open() ? "open" : "closed") +
                       ", voice " + (p.fromAi.open() ? "open" : "closed") + ".";
    return success(std::move(a), text);
}

// Builds a plan and stores it, leaving the cables and permissions of the real project as they are.
// The checks run from the form of the arguments, through the match of role and pin lists, to the
// state of the canvas, and the first that fails decides the answer.
ToolAnswer requestParticipation(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    ToolAnswer refusal;
    if (!checkProject(state, args, true, refusal)) return refusal;
    std::string role = args.text("role");
    std::string intent = args.text("intent");
    const Json& sourceList = args.array("sources");
    const Json& destinationList = args.array("destinations");
    if (!args.ok()) return args.error();
    if (role != "listener" && role != "voice" && role != "cohost") {
        return failure("INVALID_ARGUMENT", "arguments.role must be \"listener\", \"voice\" or \"cohost\"");
    }
    // size() counts bytes, not characters, so in UTF-8 an "é" uses two of the 300.
    if (intent.empty() || intent.size() > 300) {
        return failure("INVALID_ARGUMENT", "arguments.intent must hold 1 to 300 bytes");
    }
    std::vector<PinRef> sources;
    std::vector<PinRef> destinations;
    if (!readPins(sourceList, "sources", sources, refusal) ||
        !readPins(destinationList, "destinations", destinations, refusal)) {
        return refusal;
    }
    // "listener" only hears, "voice" only speaks and "cohost" does both. The four checks below
    // follow from this: a list must be filled for a direction the role has, and empty for one it
    // lacks.
    const bool hears = role != "voice";
    const bool speaks = role != "listener";
    if (hears && sources.empty()) return failure("INVALID_ARGUMENT", "The role " + role + " needs sources.");
    if (!hears && !sources.empty()) return failure("INVALID_ARGUMENT", "The role voice hears nothing: leave out sources.");
    if (speaks && destinations.empty()) return failure("INVALID_ARGUMENT", "The role " + role + " needs destinations.");
    if (!speaks && !destinations.empty()) {
        return failure("INVALID_ARGUMENT", "The role listener does not speak: leave out destinations.");
    }
    const Device* ai = state.project.aiDevice();
    if (ai == nullptr) return failure("AI_AUDIO_UNAVAILABLE", "The device Kestrum AI is not installed.");

    PlanDraft draft(state.project);
    if (hears && !planListening(draft, *ai, sources, refusal)) return refusal;
    // Runs on the draft that planListening has already extended, so for a cohost the new cables
    // into the AI are part of the check that no loop closes.
    if (speaks && !planSpeaking(draft, *ai, destinations, refusal)) return refusal;
    // The first argument of allowAi picks the direction, true for toAi. Permission is added to the
    // plan only where it is missing, so a direction already allowed brings no further change.
    if (hears && !state.project.toAi.allowed) draft.allowAi(true, true);
    if (speaks && !state.project.fromAi.allowed) draft.allowAi(false, true);
    // Only edits count here, not notes. A request whose cables all exist and whose directions are
    // allowed has produced nothing but notes, and ends without a stored plan.
    if (draft.empty()) return failure("NOTHING_TO_DO", "AI Audio is set up like this already.");
    if (hears) draft.note("Kestrum takes your own voice out of what you hear.");
    Json a = storePlan(state, draft, call.client.name, call.now);
    a.set("role", Json(role));
    std::string text = "Plan " + std::string(a.get("planId").textOrEmpty()) + " for the role " + role +
                       "; the user allows each direction separately after apply_patch.";
    return success(std::move(a), text);
}

// Changes the assistant's own mute and no other flag, so unmuting cannot open a direction that the
// user has muted or not allowed.
ToolAnswer setAiMute(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    std::string direction = args.text("direction");
    bool muted = args.boolean("muted", true);
    if (!args.ok()) return args.error();
    if (direction != "toAi" && direction != "fromAi") {
        return failure("INVALID_ARGUMENT", "arguments.direction must be \"toAi\" or \"fromAi\"");
    }
    // boolean() falls back to true, so without this check a call that leaves out `muted` would
    // mute the direction instead of being refused.
    if (!args.has("muted")) return failure("INVALID_ARGUMENT", "arguments.muted is required");
    Project& p = state.project;
    AiDirection& d = direction == "toAi" ? p.toAi : p.fromAi;
    // The revision moves only on a real change; repeating the same call leaves it alone.
    if (d.mutedByYou != muted) {
        d.mutedByYou = muted;
        p.endpointRevision += 1;
    }
    std::string text = direction + (muted ? " is muted by you." : " is no longer muted by you");
    // Names one reason even when several hold: missing permission first, then the user's mute,
    // then blocked. Unmuting toAi without permission gives "toAi is no longer muted by you, but
    // stays closed (not allowed).".
    if (!muted && !d.open()) text += ", but stays closed (" + std::string(!d.allowed ? "not allowed" : d.mutedByUser ? "muted by the user" : "blocked") + ")";
    if (!muted) text += ".";
    return success(directionsJson(p), text);
}

ToolAnswer leaveAudio(StudioState& state, const ToolCall&) {
    Project& p = state.project;
    bool changed = false;
    for (AiDirection* d : {&p.toAi, &p.fromAi}) {
        // Has to be read before the three writes below, which would make it false. A second call
        // in a row finds both directions in their final state and leaves the revision alone.
        changed |= d->allowed || !d->mutedByUser || d->mutedByYou;
        d->allowed = false;
        d->mutedByUser = true;
        // The assistant's own mute is cleared because the two flags above now do the closing.
        // set_ai_mute touches neither of them, so it cannot undo leaving.
        d->mutedByYou = false;
    }
    if (changed) p.endpointRevision += 1;
    Json a(Json::Object);
    a.set("state", Json("left"));
    return success(std::move(a), "Both directions are closed and the permissions given back; Kestrum AI stays on the canvas.");
}

}  // namespace kst::standin
