/*
 * Holds the state of the open project and changes it through edits. Devices, cables and edits
 * refer to each other by id strings, which are looked up on each use, while a device points
 * straight at its type in the catalogue. A device's values run parallel to its type's parameters,
 * so a position from findParameter serves both. applyPlan passes each edit to applyEdit and then
 * raises the counters once for the whole plan.
 */
#include "model/project.h"

#include <algorithm>

namespace kst::standin {

// The starting canvas: an interface whose first three capture pins feed the
// big mixer (channel 3 muted, so its route is only "possible"), the mixer's
// main pair feeding the speakers, the interface's headphone outputs and the
// recorder, and the AI endpoint with nothing connected yet.
Project::Project(const DeviceCatalogue& catalogue_) : catalogue(&catalogue_) {
    // Ids come from a counter that starts at 1, so the order of these calls decides them. The
    // cables below spell the ids out and would join the wrong devices if the order changed.
    addDevice("hw.interface-8x8", "Audio Interface");  // dev-1
    addDevice("mixer.64", "Studio Mixer");             // dev-2
    addDevice("kestrum.ai", "Kestrum AI");             // dev-3
    addDevice("hw.monitor-speakers", "Monitor Speakers");  // dev-4
    addDevice("rec.multitrack", "Recorder");           // dev-5

    auto connect = [this](const char* fromDevice, const char* fromPin, const char* toDevice,
                          const char* toPin) {
        // Pins are not looked up here, so each id passed in must exist in its type.
        cables.push_back(Cable{{fromDevice, fromPin}, {toDevice, toPin}});
    };
    connect("dev-1", "o0", "dev-2", "i0");
    connect("dev-1", "o1", "dev-2", "i1");
    connect("dev-1", "o2", "dev-2", "i2");
    // One output may feed several inputs: o0 of the mixer goes to dev-4, dev-1 and dev-5.
    connect("dev-2", "o0", "dev-4", "i0");
    connect("dev-2", "o1", "dev-4", "i1");
    connect("dev-2", "o0", "dev-1", "i2");
    connect("dev-2", "o1", "dev-1", "i3");
    connect("dev-2", "o0", "dev-5", "i0");
    connect("dev-2", "o1", "dev-5", "i1");

    Device& mixer = *findDevice("dev-2");
    // Strips have 32 parameters and mute is at offset 21, so this writes position 2 * 32 + 21 =
    // 85. These direct writes leave the counters at 1.
    mixer.values[mixer.type->findParameter("ch3.mute")] = Json(true);
    mixer.values[mixer.type->findParameter("ch1.gain")] = Json(28.0);
    mixer.values[mixer.type->findParameter("ch2.gain")] = Json(26.0);
}

// typeId must be known, because the type is used at once; applyEdit checks it first. The returned
// reference lasts until devices next changes.
Device& Project::addDevice(const std::string& typeId, const std::string& name) {
    Device device;
    device.id = nextDeviceId();
    device.name = name;
    device.type = catalogue->find(typeId);
    for (const Parameter& p : device.type->parameters) device.values.push_back(p.defaultValue);
    // The counter does not go down on removal, so after dev-3 is removed from the starting canvas
    // the next device is still dev-6.
    ++nextDeviceNumber;
    devices.push_back(std::move(device));
    return devices.back();
}

const Device* Project::findDevice(const std::string& deviceId) const {
    for (const Device& d : devices) {
        if (d.id == deviceId) return &d;
    }
    return nullptr;
}

// The pointer leads into devices, so adding or removing a device can invalidate it.
Device* Project::findDevice(const std::string& deviceId) {
    for (Device& d : devices) {
        if (d.id == deviceId) return &d;
    }
    return nullptr;
}

// The result belongs to the catalogue's type, so it outlives changes to the project.
const Pin* Project::findPin(const PinRef& ref) const {
    const Device* d = findDevice(ref.device);
    if (d == nullptr) return nullptr;
    int index = d->type->findPin(ref.pin);
    return index < 0 ? nullptr : &d->type->pins[index];
}

const Cable* Project::cableInto(const PinRef& input) const {
    for (const Cable& c : cables) {
        if (c.to == input) return &c;
    }
    return nullptr;
}

bool Project::hasCable(const Cable& cable) const {
    return std::find(cables.begin(), cables.end(), cable) != cables.end();
}

// The reference leads into the device's own values, so it shows later edits and must not be kept
// past the device's removal.
const Json& Project::value(const Device& device, const std::string& parameterId) const {
    int index = device.type->findParameter(parameterId);
    return index < 0 ? Json::sharedNull() : device.values[index];
}

const Device* Project::aiDevice() const {
    for (const Device& d : devices) {
        if (d.type->kind == DeviceKind::AiEndpoint) return &d;
    }
    return nullptr;
}

void Project::applyEdit(const Edit& edit) {
    switch (edit.kind) {
        case Edit::Kind::AddDevice:
            // The edit must name the id that is due next. If a plan adds dev-6 and dev-7 and the
            // first is refused, the second no longer matches and is skipped too.
            if (catalogue->find(edit.typeId) != nullptr && edit.device == nextDeviceId()) {
                addDevice(edit.typeId, edit.name);
            }
            break;
        case Edit::Kind::RemoveDevice:
            // Cables at either end go as well, or they would name a device that no longer exists.
            std::erase_if(cables, [&](const Cable& c) {
                return c.from.device == edit.device || c.to.device == edit.device;
            });
            std::erase_if(devices, [&](const Device& d) { return d.id == edit.device; });
            break;
        case Edit::Kind::Connect:
            if (!hasCable(edit.cable)) cables.push_back(edit.cable);
            break;
        case Edit::Kind::Disconnect:
            std::erase(cables, edit.cable);
            break;
        case Edit::Kind::SetValue:
            if (Device* d = findDevice(edit.device)) {
                int index = d->type->findParameter(edit.parameter);
                // The new value is stored as it is; its type and range must have been checked
                // beforehand.
                if (index >= 0) d->values[index] = edit.after;
            }
            break;
        case Edit::Kind::AllowAi: {
            AiDirection& direction = edit.toAi ? toAi : fromAi;
            direction.allowed = edit.allow;
            // The stand-in's user approves everything they are asked and, having
            // allowed a direction, takes off their own mute at once; taking the
            // permission back mutes it again.
            direction.mutedByUser = !edit.allow;
            // Taking the permission back also clears the assistant's mute. Allowing leaves that
            // mute alone, so the direction can stay closed.
            if (!edit.allow) direction.mutedByYou = false;
            break;
        }
    }
}

// Counters follow the kinds of edit, not their effect: three SetValue edits raise revision and
// controlRevision by 1 each, even if none fits. An empty plan still raises revision.
void Project::applyPlan(const std::vector<Edit>& edits) {
    bool graph = false;
    bool controls = false;
    bool endpoint = false;
    for (const Edit& e : edits) {
        applyEdit(e);
        graph |= e.kind == Edit::Kind::AddDevice || e.kind == Edit::Kind::RemoveDevice ||
                 e.kind == Edit::Kind::Connect || e.kind == Edit::Kind::Disconnect;
        controls |= e.kind == Edit::Kind::SetValue;
        endpoint |= e.kind == Edit::Kind::AllowAi;
    }
    revision += 1;
    if (graph) graphRevision += 1;
    if (controls) controlRevision += 1;
    if (endpoint) endpointRevision += 1;
}

bool readPinRef(const Json& value, PinRef& out) {
    const std::span<const Json> items = value.itemsOrEmpty();
    // The size is tested before the elements are read. On failure out stays untouched; on success
    // its ids may still be unknown to the project.
    if (value.kind() != Json::Array || items.size() != 2 || items[0].kind() != Json::String ||
        items[1].kind() != Json::String) {
        return false;
    }
    out.device = items[0].textOrEmpty();
    out.pin = items[1].textOrEmpty();
    return true;
}

Json pinRefJson(const PinRef& ref) {
    Json a(Json::Array);
    a.push(Json(ref.device));
    a.push(Json(ref.pin));
    return a;
}

// Gives, for example, {"from":["dev-1","o0"],"to":["dev-2","i0"]}; readPinRef accepts either
// array.
Json cableJson(const Cable& cable) {
    Json c(Json::Object);
    c.set("from", pinRefJson(cable.from));
    c.set("to", pinRefJson(cable.to));
    return c;
}

}  // namespace kst::standin
