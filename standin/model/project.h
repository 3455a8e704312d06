// The open project of the stand-in application: the devices on the canvas,
// their parameter values, the cables, the AI Audio permissions and the
// revision counters. Plain data with lookups; every change goes through
// applyEdit so that a plan can be tried out on a copy first.
#pragma once

#include <string>
#include <vector>

#include "json/json.h"
#include "model/device_types.h"

namespace kst::standin {

struct PinRef {
    std::string device;
    std::string pin;
    bool operator==(const PinRef& other) const = default;
};

struct Cable {
    PinRef from;  // an output pin
    PinRef to;    // an input pin
    bool operator==(const Cable& other) const = default;
};

struct Device {
    std::string id;  // "dev-1", "dev-2", ...: stable, never reused
    std::string name;
    const DeviceType* type = nullptr;  // owned by the catalogue, which outlives every project
    std::vector<Json> values;          // one per type->parameters entry
};

// One direction of AI Audio ("toAi": what the AI hears, "fromAi": its voice).
struct AiDirection {
    bool allowed = false;     // the user gave the permission
    bool mutedByUser = true;  // every direction starts muted by the user
    bool mutedByYou = false;  // the assistant's own mute
    bool blocked = false;
    bool open() const { return allowed && !mutedByUser && !mutedByYou && !blocked; }
};

// One step of a plan, in the form the project applies. `before` values are
// what the step replaces, so that a transaction can be reverted.
struct Edit {
    enum class Kind { AddDevice, RemoveDevice, Connect, Disconnect, SetValue, AllowAi };
    Kind kind = Kind::SetValue;
    std::string device;  // AddDevice, RemoveDevice, SetValue
    std::string typeId;  // AddDevice, RemoveDevice
    std::string name;    // AddDevice, RemoveDevice
    Cable cable;         // Connect, Disconnect
    std::string parameter;  // SetValue
    Json before;            // SetValue
    Json after;             // SetValue
    bool toAi = false;      // AllowAi: which direction
    bool allow = true;      // AllowAi: give (true) or take back (false) the permission
};

class Project {
public:
    // The canvas every run starts with (see project.cpp for its layout).
    explicit Project(const DeviceCatalogue& catalogue);

    const Device* findDevice(const std::string& id) const;
    Device* findDevice(const std::string& id);
    // The pin named by `ref`, or nullptr when the device or the pin is unknown.
    const Pin* findPin(const PinRef& ref) const;
    // The cable that feeds `input`, or nullptr.
    const Cable* cableInto(const PinRef& input) const;
    bool hasCable(const Cable& cable) const;
    // The current value of a parameter; the shared Null when unknown.
    const Json& value(const Device& device, const std::string& parameterId) const;
    const Device* aiDevice() const;
    std::string nextDeviceId() const { return "dev-" + std::to_string(nextDeviceNumber); }

    // Applies one edit that has been checked against this project; an edit
    // that no longer fits (a missing device, say) changes nothing.
    void applyEdit(const Edit& edit);
    // Applies a whole plan as one step: revision + 1, and the graph, control
    // and endpoint counters + 1 when the plan touches them.
    void applyPlan(const std::vector<Edit>& edits);

    const DeviceCatalogue* catalogue;
    std::string id = "prj-7f3a";
    double revision = 1;
    double graphRevision = 1;
    double controlRevision = 1;
    double deviceGeneration = 1;
    double endpointRevision = 1;
    std::vector<Device> devices;
    std::vector<Cable> cables;
    int nextDeviceNumber = 1;
    AiDirection toAi;
    AiDirection fromAi;
    bool recording = false;
    bool onAir = false;
    double sampleRate = 48000;
    double bufferFrames = 256;

private:
    Device& addDevice(const std::string& typeId, const std::string& name);
};

// A pin reference from a ["device id","pin id"] array; false when the value
// is not an array of two strings.
bool readPinRef(const Json& value, PinRef& out);
Json pinRefJson(const PinRef& ref);
Json cableJson(const Cable& cable);

}  // namespace kst::standin
