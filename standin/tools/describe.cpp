/*
 * Builds the JSON objects and text labels that answers are made of, from model objects it only
 * reads. The list forms carry pin counts, while nodeJson spells out each pin through pinJson. On
 * the text side valueText relies on numberText, so a number reads the same wherever these labels
 * are used.
 */
#include "tools/describe.h"

#include <cmath>
#include <cstdio>

namespace kst::standin {

Json pinJson(const Pin& pin) {
    Json p(Json::Object);
    p.set("id", Json(pin.id));
    p.set("name", Json(pin.name));
    p.set("direction", Json(pin.isOutput ? "output" : "input"));
    return p;
}

// Numbers add a unit and range, choices add their list, and booleans add neither. With a null
// `value` the "value" member is left out, so one form serves with and without a placed device.
Json parameterJson(const Parameter& parameter, const Json* value) {
    Json p(Json::Object);
    p.set("id", Json(parameter.id));
    p.set("name", Json(parameter.name));
    switch (parameter.type) {
        case ParameterType::Number:
            p.set("type", Json("number"));
            p.set("unit", Json(parameter.unit));
            p.set("min", Json(parameter.minimum));
            p.set("max", Json(parameter.maximum));
            break;
        case ParameterType::Boolean:
            p.set("type", Json("boolean"));
            break;
        case ParameterType::Choice: {
            p.set("type", Json("choice"));
            Json choices(Json::Array);
            for (const std::string& c : parameter.choices) choices.push(Json(c));
            p.set("choices", std::move(choices));
            break;
        }
    }
    p.set("default", parameter.defaultValue);
    // Present only when true; a reader must take its absence as false.
    if (parameter.monitorControl) p.set("monitorControl", Json(true));
    if (value != nullptr) p.set("value", *value);
    return p;
}

Json nodeJson(const Device& device) {
    Json n(Json::Object);
    n.set("id", Json(device.id));
    n.set("name", Json(device.name));
    n.set("template", Json(device.type->id));
    n.set("kind", Json(kindName(device.type->kind)));
    Json pins(Json::Array);
    for (const Pin& p : device.type->pins) pins.push(pinJson(p));
    n.set("pins", std::move(pins));
    return n;
}

Json placedDeviceJson(const Device& device) {
    Json d(Json::Object);
    d.set("id", Json(device.id));
    d.set("name", Json(device.name));
    d.set("template", Json(device.type->id));
    d.set("kind", Json(kindName(device.type->kind)));
    d.set("inputs", Json(static_cast<double>(device.type->inputCount())));
    d.set("outputs", Json(static_cast<double>(device.type->outputCount())));
    return d;
}

Json deviceTypeJson(const DeviceType& type) {
    Json d(Json::Object);
    d.set("template", Json(type.id));
    d.set("name", Json(type.name));
    d.set("kind", Json(kindName(type.kind)));
    d.set("inputs", Json(static_cast<double>(type.inputCount())));
    d.set("outputs", Json(static_cast<double>(type.outputCount())));
    d.set("parameters", Json(static_cast<double>(type.parameters.size())));
    d.set("presets", Json(static_cast<double>(type.presets.size())));
    return d;
}

std::string pinLabel(const Project& project, const PinRef& pin) {
    const Device* d = project.findDevice(pin.device);
    const Pin* info = project.findPin(pin);
    std::string ref = pin.device + " " + pin.pin;
    // An unknown device or pin still gets a label, so messages about bad references can be built
    // without checking first.
    if (d == nullptr || info == nullptr) return ref;
    return d->name + ": " + info->name + " (" + ref + ")";
}

std::string numberText(double x) {
    // Below 1e15 the cast to long long is exact, and integers gain no decimals: 48000 stays
    // "48000".
    if (std::floor(x) == x && std::fabs(x) < 1e15) return std::to_string(static_cast<long long>(x));
    char buffer[32];
    // 0.5 becomes "0.500" and then "0.5"; the point stops the stripping, so zeros in front of it
    // stay.
    std::snprintf(buffer, sizeof buffer, "%.3f", x);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string valueText(const Json& value) {
    switch (value.kind()) {
        case Json::Number: return numberText(value.number());
        case Json::Boolean: return value.number() != 0 ? "on" : "off";
        case Json::String: return "\"" + std::string(value.textOrEmpty()) + "\"";
        // Null, arrays and objects appear as their JSON text.
        default: return value.dump();
    }
}

}  // namespace kst::standin
