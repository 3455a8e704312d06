/*
 * Turns requested operations into a plan without touching the live project. Each operation is
 * checked and then applied at once to a scratch copy, so a later one sees the devices, cables and
 * values that earlier ones left. The draft gathers edits to carry out, JSON changes for the caller
 * and summary lines for people; these lists need not match in length. A refused operation leaves
 * the draft as it was, with the reason in `refusal`. storePlan then compares the scratch copy with
 * the current project to state the impacts, and keeps the plan in the studio state under an id and
 * a digest.
 */
#include "tools/plan_builder.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>

#include "model/signal_flow.h"
#include "tools/describe.h"

namespace kst::standin {

namespace {

// A member that the operation does not take is refused rather than ignored:
// a misplaced "value" or "slot" usually means the plan is not what the
// assistant thinks it is.
bool onlyMembers(const Json& op, std::initializer_list<const char*> allowed, std::string& extra) {
    // Stops at the first unknown key, which goes into `extra` for the message. `key` is a
    // string_view, so == compares text and not pointers.
    for (const std::string_view key : op.keysOrEmpty()) {
        bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; });
        if (!known) {
            extra = key;
            return false;
        }
    }
    return true;
}

// The length bounds count the "$": 2 to 41 characters means 1 to 40 after it. The leading "$" is
// what lets resolveDevice tell a plan name from a device id.
bool isPlanName(const std::string& s) {
    if (s.size() < 2 || s.size() > 41 || s[0] != '$') return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// Sets `code` and `message` only when the value is refused. The kind is tested before the value is
// read, and nothing is converted: the string "3" does not pass for a number.
bool checkValue(const Parameter& p, const Json& v, std::string& code, std::string& message) {
    switch (p.type) {
        case ParameterType::Number:
            if (v.kind() != Json::Number) {
                code = "WRONG_TYPE";
                message = p.id + " takes a number";
                return false;
            }
            // Both ends belong to the range: with 0 to 10, 10 passes and 10.5 is refused.
            if (v.number() < p.minimum || v.number() > p.maximum) {
                code = "OUT_OF_RANGE";
                message = p.id + " goes from " + numberText(p.minimum) + " to " + numberText(p.maximum) +
                          (p.unit.empty() ? "" : " " + p.unit) + "; " + numberText(v.number()) + " is outside";
                return false;
            }
            return true;
        case ParameterType::Boolean:
            if (v.kind() != Json::Boolean) {
                code = "WRONG_TYPE";
                message = p.id + " takes true or false";
                return false;
            }
            return true;
        case ParameterType::Choice:
            if (v.kind() != Json::String ||
                std::find(p.choices.begin(), p.choices.end(), v.textOrEmpty()) == p.choices.end()) {
                std::string all;
                for (const std::string& c : p.choices) all += (all.empty() ? "\"" : ", \"") + c + "\"";
                code = "INVALID_CHOICE";
                message = p.id + " takes one of " + all;
                return false;
            }
            return true;
    }
    return false;
}

// The first device gets the bare name and numbering starts at 2: with "Mixer" and "Mixer 2"
// present, the next is "Mixer 3". The search starts over on each call, so a number that has become
// free is used again.
std::string numberedName(const Project& project, const std::string& base) {
    auto taken = [&](const std::string& name) {
        return std::any_of(project.devices.begin(), project.devices.end(),
                           [&](const Device& d) { return d.name == name; });
    };
    std::string name = base;
    for (int n = 2; taken(name); ++n) name = base + " " + std::to_string(n);
    return name;
}

// One string for both ends, such as dev-1/o0>dev-2/i0, so that routes computed from two projects
// can be compared through a set.
std::string routeKey(const Route& r) {
    return r.from.device + "/" + r.from.pin + ">" + r.to.device + "/" + r.to.pin;
}

Json routeEnds(const Route& r) {
    Json o(Json::Object);
    o.set("from", pinRefJson(r.from));
    o.set("to", pinRefJson(r.to));
    return o;
}

// What the plan does to sound and to the canvas, by comparing the project
// now with the copy the plan was tried on.
Json impactsOf(const Project& before, const Project& after, const std::vector<Edit>& edits) {
    // Only routes with isSet() count. A route that exists in both projects but is set in just one
    // of them therefore shows as opened or closed.
    std::set<std::string> setBefore;
    std::set<std::string> setAfter;
    std::vector<Route> routesBefore = computeRoutes(before);
    std::vector<Route> routesAfter = computeRoutes(after);
    for (const Route& r : routesBefore) {
        if (r.isSet()) setBefore.insert(routeKey(r));
    }
    for (const Route& r : routesAfter) {
        if (r.isSet()) setAfter.insert(routeKey(r));
    }
    // Opened is after minus before, and closed is before minus after. A connection made and undone
    // within the plan shows in neither, because just the two end states are compared.
    Json opened(Json::Array);
    for (const Route& r : routesAfter) {
        if (r.isSet() && setBefore.count(routeKey(r)) == 0) opened.push(routeEnds(r));
    }
    Json closed(Json::Array);
    for (const Route& r : routesBefore) {
        if (r.isSet() && setAfter.count(routeKey(r)) == 0) closed.push(routeEnds(r));
    }
    // Counts the items of `from` that have no match in `in`, so swapping the two turns added into
    // removed. With devices A and B before, and B and C after, both counts are 1.
    auto countMissing = [](const auto& from, const auto& in, auto same) {
        double n = 0;
        for (const auto& x : from) {
            if (std::none_of(in.begin(), in.end(), [&](const auto& y) { return same(x, y); })) n += 1;
        }
        return n;
    };
    // Cables are matched by both being equal, devices by id alone, so a device whose values
    // changed does not count as one removed and one added.
    auto sameCable = [](const Cable& a, const Cable& b) { return a == b; };
    auto sameDevice = [](const Device& a, const Device& b) { return a.id == b.id; };

    std::set<std::string> parameters;
    Json monitorLevels(Json::Array);
    for (const Edit& e : edits) {
        // insert().second is false for a repeat, so a parameter set twice counts once. The kind
        // test comes first to keep other edits out of the set. A preset is recorded as SetValue
        // edits, so its parameters count here too.
        if (e.kind != Edit::Kind::SetValue || !parameters.insert(e.device + " " + e.parameter).second) continue;
        const Device* d = after.findDevice(e.device);
        // The device may be gone from `after`; its parameter has been counted by then, but gives
        // no monitor entry.
        int index = d ? d->type->findParameter(e.parameter) : -1;
        if (index >= 0 && d->type->parameters[index].monitorControl) {
            Json m(Json::Object);
            m.set("node", Json(e.device));
            m.set("parameter", Json(e.parameter));
            monitorLevels.push(std::move(m));
        }
    }
    Json impacts(Json::Object);
    impacts.set("routesOpened", std::move(opened));
    impacts.set("routesClosed", std::move(closed));
    impacts.set("devicesAdded", Json(countMissing(after.devices, before.devices, sameDevice)));
    impacts.set("devicesRemoved", Json(countMissing(before.devices, after.devices, sameDevice)));
    impacts.set("cablesAdded", Json(countMissing(after.cables, before.cables, sameCable)));
    impacts.set("cablesRemoved", Json(countMissing(before.cables, after.cables, sameCable)));
    impacts.set("parametersChanged", Json(static_cast<double>(parameters.size())));
    impacts.set("monitorLevels", std::move(monitorLevels));
    impacts.set("ioRestart", Json(false));
    impacts.set("recording", Json(before.recording));
    impacts.set("onAir", Json(before.onAir));
    return impacts;
}

}  // namespace

PlanDraft::PlanDraft(const Project& project)
    : scratch_(project), changes_(Json::Array), summary_(Json::Array) {}

// Checks in two stages: here the operation's name and its member names, then the values in the
// handler. The handlers finish their checks before they change the draft, which keeps a refused
// operation from leaving half its work behind. `index` serves just to number the messages.
bool PlanDraft::addOperation(const Json& op, int index, ToolAnswer& refusal) {
    const std::string number = "operation " + std::to_string(index);
    if (op.kind() != Json::Object || op.get("op").kind() != Json::String) {
        refusal = failure("INVALID_OPERATION", number + " must be an object with a string \"op\"");
        return false;
    }
    const std::string name(op.get("op").textOrEmpty());
    const std::string where = number + " (" + name + ")";
    std::string extra;
    bool fits = true;
    if (name == "add_device") {
        fits = onlyMembers(op, {"op", "template", "as"}, extra);
    } else if (name == "connect" || name == "disconnect") {
        fits = onlyMembers(op, {"op", "from", "to"}, extra);
    } else if (name == "set_parameter") {
        fits = onlyMembers(op, {"op", "node", "parameter", "value"}, extra);
    } else if (name == "load_preset") {
        fits = onlyMembers(op, {"op", "node", "slot", "fingerprint"}, extra);
    } else {
        refusal = failure("INVALID_OPERATION", where + ": there is no such operation");
        return false;
    }
    if (!fits) {
        refusal = failure("INVALID_OPERATION", where + " does not take \"" + extra + "\"");
        return false;
    }
    if (name == "add_device") return addDevice(op, where, refusal);
    if (name == "connect") return addCableOperation(op, true, where, refusal);
    if (name == "disconnect") return addCableOperation(op, false, where, refusal);
    if (name == "set_parameter") return addSetParameter(op, where, refusal);
    // Unknown names have returned above, so load_preset is the one left. A new operation needs a
    // branch in both chains, or it would end up here.
    return addLoadPreset(op, where, refusal);
}

// Takes the new id and name from the scratch copy, which already holds the devices added earlier
// in the plan, so two adds of one type get different names.
bool PlanDraft::addDevice(const Json& op, const std::string& where, ToolAnswer& refusal) {
    const Json& templateId = op.get("template");
    const Json& as = op.get("as");
    if (templateId.kind() != Json::String) {
        refusal = failure("INVALID_OPERATION", where + " needs \"template\"");
        return false;
    }
    const DeviceType* type = scratch_.catalogue->find(templateId.textOrEmpty());
    if (type == nullptr) {
        refusal = failure("UNKNOWN_TEMPLATE", where + ": there is no device type " + std::string(templateId.textOrEmpty()) +
                                                  " (see list_devices with scope \"catalog\")");
        return false;
    }
    if (!type->addable) {
        refusal = failure("NOT_ADDABLE", where + ": " + type->name + " is hardware or built in and cannot be added");
        return false;
    }
    if (as.kind() != Json::Null) {
        if (as.kind() != Json::String || !isPlanName(std::string(as.textOrEmpty()))) {
            refusal = failure("INVALID_OPERATION",
                              where + ": \"as\" must be \"$\" and up to 40 letters, digits, \"_\" or \"-\"");
            return false;
        }
        // Accepting the name again would overwrite its entry and redirect later operations to the
        // newer device.
        if (names_.count(std::string(as.textOrEmpty())) != 0) {
            refusal = failure("DUPLICATE_NAME", where + ": " + std::string(as.textOrEmpty()) + " is used earlier in this plan");
            return false;
        }
    }
    Edit edit;
    edit.kind = Edit::Kind::AddDevice;
    edit.device = scratch_.nextDeviceId();
    edit.typeId = type->id;
    edit.name = numberedName(scratch_, type->name);
    Json change(Json::Object);
    change.set("op", Json("add_device"));
    change.set("node", Json(edit.device));
    change.set("template", Json(type->id));
    change.set("name", Json(edit.name));
    std::string line = "Add " + edit.name + " as " + edit.device;
    if (as.kind() == Json::String) {
        // Must come before record(), since the edit is moved into that call and its id goes with
        // it.
        names_[std::string(as.textOrEmpty())] = edit.device;
        change.set("as", as);
        line += " (" + std::string(as.textOrEmpty()) + ")";
    }
    record(std::move(edit), std::move(change), line + ".");
    return true;
}

// Accepts a plain device id or a "$" name from an earlier add_device. Names are entered as the
// operations are read, so using one ahead of its add is refused. The result points into scratch_;
// copy what is needed from it before an edit is applied.
const Device* PlanDraft::resolveDevice(const Json& ref, const std::string& where, ToolAnswer& refusal) const {
    const std::string id(ref.textOrEmpty());
    if (!id.empty() && id[0] == '$') {
        auto it = names_.find(id);
        if (it == names_.end()) {
            refusal = failure("UNKNOWN_NAME", where + ": " + id + " is not added earlier in this plan");
            return nullptr;
        }
        return scratch_.findDevice(it->second);
    }
    const Device* d = scratch_.findDevice(id);
    if (d == nullptr) refusal = failure("UNKNOWN_DEVICE", where + ": there is no device " + id + " on the canvas");
    return d;
}

// Judges the cable against the scratch copy, so what the plan did earlier counts. A disconnect
// followed by a connect can thus move an input to another source, while the opposite order ends in
// INPUT_OCCUPIED.
bool PlanDraft::checkConnect(const Cable& cable, std::string& code, std::string& message) const {
    const Pin* from = scratch_.findPin(cable.from);
    const Pin* to = scratch_.findPin(cable.to);
    // Both pins must exist before the direction test reads them. When both are missing, the
    // message names the source.
    if (from == nullptr || to == nullptr) {
        const PinRef& missing = from == nullptr ? cable.from : cable.to;
        code = "UNKNOWN_PIN";
        message = "there is no pin " + missing.pin + " on " + missing.device;
        return false;
    }
    if (!from->isOutput || to->isOutput) {
        code = "WRONG_DIRECTION";
        message = "a cable goes from an output pin to an input pin";
        return false;
    }
    // Has to come before the occupied test: an existing cable also fills its own input, and a
    // repeat would be reported as INPUT_OCCUPIED.
    if (scratch_.hasCable(cable)) {
        code = "ALREADY_CONNECTED";
        message = pinLabel(scratch_, cable.from) + " is connected to " + pinLabel(scratch_, cable.to) + " already";
        return false;
    }
    if (const Cable* taken = scratch_.cableInto(cable.to)) {
        code = "INPUT_OCCUPIED";
        message = pinLabel(scratch_, cable.to) + " is fed by " + pinLabel(scratch_, taken->from) +
                  "; Kestrum never replaces a cable, so disconnect that one first";
        return false;
    }
    // Cables from earlier operations are in the scratch copy, so a loop spread over several
    // operations is found at the one that closes it.
    if (wouldCloseLoop(scratch_, cable)) {
        code = "FEEDBACK_LOOP";
        message = "this cable would feed " + pinLabel(scratch_, cable.from) + " back into itself";
        return false;
    }
    return true;
}

bool PlanDraft::addCableOperation(const Json& op, bool isConnect, const std::string& where,
                                  ToolAnswer& refusal) {
    PinRef from;
    PinRef to;
    // Must succeed before the lookups below, which take element [0] of each reference without
    // testing its length.
    if (!readPinRef(op.get("from"), from) || !readPinRef(op.get("to"), to)) {
        refusal = failure("INVALID_OPERATION", where + " needs \"from\" and \"to\", each [\"device id\",\"pin id\"]");
        return false;
    }
    const Device* fromDevice = resolveDevice(op.get("from").itemsOrEmpty()[0], where, refusal);
    if (fromDevice == nullptr) return false;
    const Device* toDevice = resolveDevice(op.get("to").itemsOrEmpty()[0], where, refusal);
    if (toDevice == nullptr) return false;
    // Built from the resolved devices and not from from.device and to.device, because those may
    // hold a "$" name, which has no meaning outside this plan.
    Cable cable{{fromDevice->id, from.pin}, {toDevice->id, to.pin}};
    if (isConnect) {
        std::string code;
        std::string message;
        if (!checkConnect(cable, code, message)) {
            refusal = failure(code.c_str(), where + ": " + message);
            return false;
        }
        connect(cable);
        return true;
    }
    if (!scratch_.hasCable(cable)) {
        std::string message = where + ": there is no cable from " + pinLabel(scratch_, cable.from) + " to " +
                              pinLabel(scratch_, cable.to);
        // Names the cable that does feed the input, so the caller can correct the request without
        // another lookup.
        if (const Cable* feeding = scratch_.cableInto(cable.to)) {
            message += " (that input is fed by " + pinLabel(scratch_, feeding->from) + ")";
        }
        refusal = failure("NO_SUCH_CABLE", message);
        return false;
    }
    disconnect(cable);
    return true;
}

bool PlanDraft::addSetParameter(const Json& op, const std::string& where, ToolAnswer& refusal) {
    // A null value counts as missing, so null cannot be used to reset a parameter.
    if (op.get("node").kind() != Json::String || op.get("parameter").kind() != Json::String ||
        op.get("value").kind() == Json::Null) {
        refusal = failure("INVALID_OPERATION", where + " needs \"node\", \"parameter\" and \"value\"");
        return false;
    }
    const Device* device = resolveDevice(op.get("node"), where, refusal);
    if (device == nullptr) return false;
    const std::string parameter(op.get("parameter").textOrEmpty());
    int index = device->type->findParameter(parameter);
    if (index < 0) {
        refusal = failure("UNKNOWN_PARAMETER", where + ": " + device->name + " (" + device->id +
                                                   ") has no parameter " + parameter);
        return false;
    }
    std::string code;
    std::string message;
    if (!checkValue(device->type->parameters[index], op.get("value"), code, message)) {
        refusal = failure(code.c_str(), where + ": " + message);
        return false;
    }
    setValue(device->id, parameter, op.get("value"));
    return true;
}

bool PlanDraft::addLoadPreset(const Json& op, const std::string& where, ToolAnswer& refusal) {
    const Json& slot = op.get("slot");
    const Json& fingerprint = op.get("fingerprint");
    if (op.get("node").kind() != Json::String || slot.kind() != Json::Number || fingerprint.kind() != Json::String) {
        refusal = failure("INVALID_OPERATION", where + " needs \"node\", \"slot\" and \"fingerprint\"");
        return false;
    }
    const Device* device = resolveDevice(op.get("node"), where, refusal);
    if (device == nullptr) return false;
    // Range and wholeness are tested before the cast, since casting a double that int cannot hold
    // is undefined. Slots 0 and 2.5 leave `preset` null and so get the same UNKNOWN_PRESET answer
    // as a slot without a preset.
    const bool slotInRange = slot.number() >= 1 && slot.number() <= 128 && std::floor(slot.number()) == slot.number();
    const Preset* preset = slotInRange ? device->type->findPreset(static_cast<int>(slot.number())) : nullptr;
    if (preset == nullptr) {
        refusal = failure("UNKNOWN_PRESET", where + ": " + device->name + " has no preset in slot " +
                                                numberText(slot.number()));
        return false;
    }
    // The slot number alone could lead to another preset than the one the caller read; the
    // fingerprint has to agree as well.
    if (preset->fingerprint != fingerprint.textOrEmpty()) {
        refusal = failure("FINGERPRINT_MISMATCH",
                          where + ": the preset in slot " + numberText(slot.number()) +
                              " is not the one with this fingerprint; read it again with get_presets");
        return false;
    }
    // A preset gives one edit for each of its values but a single change and summary line, so
    // record() is not used. Its steps are repeated here, and whoever changes record() must look at
    // this loop too.
    Json parameters(Json::Array);
    // Copied because `device` points into scratch_, which the loop changes. The loop looks the
    // device up by id again for the same reason.
    const std::string deviceId = device->id;
    const std::string deviceName = device->name;
    for (const auto& [parameter, value] : preset->values) {
        Edit edit;
        edit.kind = Edit::Kind::SetValue;
        edit.device = deviceId;
        edit.parameter = parameter;
        // Has to be read before applyEdit, or it would hold the new value.
        edit.before = scratch_.value(*scratch_.findDevice(deviceId), parameter);
        edit.after = value;
        Json p(Json::Object);
        p.set("parameter", Json(parameter));
        p.set("from", edit.before);
        p.set("to", value);
        parameters.push(std::move(p));
        scratch_.applyEdit(edit);
        edits_.push_back(std::move(edit));
    }
    Json change(Json::Object);
    change.set("op", Json("load_preset"));
    change.set("node", Json(deviceId));
    change.set("slot", Json(static_cast<double>(preset->slot)));
    change.set("preset", Json(preset->name));
    change.set("fingerprint", Json(preset->fingerprint));
    change.set("parameters", std::move(parameters));
    changes_.push(std::move(change));
    summary_.push(Json("Load preset " + std::to_string(preset->slot) + " \"" + preset->name + "\" on " +
                       deviceName + " (" + deviceId + "): " + std::to_string(preset->values.size()) +
                       " parameters."));
    return true;
}

// Applies the edit while it is still whole, since the push moves it away. Callers build the change
// and the line beforehand, from the state before the edit. Doing both steps here keeps scratch_
// equal to the starting project plus edits_ in order, which the checks of later operations rely
// on.
void PlanDraft::record(Edit edit, Json change, std::string line) {
    scratch_.applyEdit(edit);
    edits_.push_back(std::move(edit));
    changes_.push(std::move(change));
    summary_.push(Json(std::move(line)));
}

// Makes no checks itself: addCableOperation runs checkConnect first, and another caller must know
// that the cable fits.
void PlanDraft::connect(const Cable& cable) {
    Edit edit;
    edit.kind = Edit::Kind::Connect;
    edit.cable = cable;
    Json change = cableJson(cable);
    change.set("op", Json("connect"));
    std::string line = "Connect " + pinLabel(scratch_, cable.from) + " to " + pinLabel(scratch_, cable.to) + ".";
    record(std::move(edit), std::move(change), line);
}

// Tests nothing either; addCableOperation has made sure that the scratch copy holds the cable.
void PlanDraft::disconnect(const Cable& cable) {
    Edit edit;
    edit.kind = Edit::Kind::Disconnect;
    edit.cable = cable;
    Json change = cableJson(cable);
    change.set("op", Json("disconnect"));
    std::string line = "Disconnect " + pinLabel(scratch_, cable.from) + " from " + pinLabel(scratch_, cable.to) + ".";
    record(std::move(edit), std::move(change), line);
}

// The device must exist in the scratch copy, because the lookup is dereferenced untested. The
// value is not checked here; addSetParameter runs checkValue before it calls.
void PlanDraft::setValue(const std::string& device, const std::string& parameter, const Json& value) {
    const Device& d = *scratch_.findDevice(device);
    const int index = d.type->findParameter(parameter);
    Edit edit;
    edit.kind = Edit::Kind::SetValue;
    edit.device = device;
    edit.parameter = parameter;
    // The scratch value, not the project's: when a plan sets a parameter to 3 and then to 5, the
    // second edit has 3 as its `before`.
    edit.before = scratch_.value(d, parameter);
    edit.after = value;
    Json change(Json::Object);
    change.set("op", Json("set_parameter"));
    change.set("node", Json(device));
    change.set("parameter", Json(parameter));
    change.set("from", edit.before);
    change.set("to", value);
    // The unit follows the new value alone, and just for numbers, as in "Set gain on Mixer (dev-3)
    // from 0 to -6 dB."
    const std::string& unit = index >= 0 ? d.type->parameters[index].unit : std::string();
    std::string line = "Set " + parameter + " on " + d.name + " (" + device + ") from " + valueText(edit.before) +
                       " to " + valueText(value) + (unit.empty() || value.kind() != Json::Number ? "" : " " + unit) + ".";
    record(std::move(edit), std::move(change), line);
}

// The device must exist. Its type and name go into the edit, and the text is built first, because
// `d` refers into scratch_ and must not be used once record() has applied the removal.
void PlanDraft::removeDevice(const std::string& device) {
    const Device& d = *scratch_.findDevice(device);
    Edit edit;
    edit.kind = Edit::Kind::RemoveDevice;
    edit.device = device;
    edit.typeId = d.type->id;
    edit.name = d.name;
    Json change(Json::Object);
    change.set("op", Json("remove_device"));
    change.set("node", Json(device));
    change.set("template", Json(d.type->id));
    std::string line = "Remove " + d.name + " (" + device + ") from the canvas.";
    record(std::move(edit), std::move(change), line);
}

// Granting and withdrawing share one edit kind: `allow` picks the operation's name and the
// wording, `toAi` the direction.
void PlanDraft::allowAi(bool toAi, bool allow) {
    Edit edit;
    edit.kind = Edit::Kind::AllowAi;
    edit.toAi = toAi;
    edit.allow = allow;
    const char* direction = toAi ? "toAi" : "fromAi";
    Json change(Json::Object);
    change.set("op", Json(allow ? "allow_ai_audio" : "revoke_ai_audio"));
    change.set("direction", Json(direction));
    std::string what = toAi ? "what the AI hears (toAi)" : "the AI's voice (fromAi)";
    std::string line = allow ? "Ask the user to allow " + what + "; it stays muted until the user unmutes it."
                             : "Take back the permission for " + what + ".";
    record(std::move(edit), std::move(change), line);
}

// Adds text with no edit or change behind it, so neither the impacts nor the digest reflect it.
void PlanDraft::note(std::string line) {
    summary_.push(Json(std::move(line)));
}

// The draft must have been started from state.project as it stands now: the impacts compare the
// two, and the base revision is read from the state and not from the draft.
Json storePlan(StudioState& state, PlanDraft& draft, const std::string& owner, double now) {
    // Plans that were never applied are of no use long after they expired.
    std::erase_if(state.plans, [&](const Plan& p) {
        // A plan with a transaction id stays however old it is. The others go after sixty
        // lifetimes and not after one, so an expired plan can still be found for a while.
        return p.transactionId.empty() && now - p.createdAt > 60 * planLifetimeSeconds;
    });
    Plan plan;
    plan.id = "plan-" + std::to_string(state.nextPlanNumber++);
    plan.owner = owner;
    plan.baseRevision = state.project.revision;
    plan.createdAt = now;
    // The edits are taken first because impactsOf reads them from the plan.
    plan.edits = draft.takeEdits();
    plan.impacts = impactsOf(state.project, draft.scratch(), plan.edits);
    plan.changes = draft.takeChanges();
    plan.summary = draft.takeSummary();
    // Covers the project, its revision and the changes, so the same operations planned at another
    // revision give different content to hash. Summary and impacts are left out.
    std::string content = state.project.id + "|" + numberText(plan.baseRevision) + "|" + plan.changes.dump();
    plan.digest = "fnv1a:" + hex16(fnv1a(content));

    // The answer is filled before the push below, which moves the plan's members away.
    Json a(Json::Object);
    a.set("planId", Json(plan.id));
    a.set("digest", Json(plan.digest));
    a.set("expiresInSeconds", Json(planLifetimeSeconds));
    a.set("summary", plan.summary);
    a.set("changes", plan.changes);
    a.set("impacts", plan.impacts);
    a.set("baseRevision", Json(plan.baseRevision));
    state.plans.push_back(std::move(plan));
    return a;
}

}  // namespace kst::standin
