// The JSON forms in which answers show devices, pins and parameters, and the
// plain-text labels that summaries use for them.
#pragma once

#include <string>

#include "json/json.h"
#include "model/device_types.h"
#include "model/project.h"

namespace kst::standin {

Json pinJson(const Pin& pin);
// `value`, when given, is the parameter's current value on a placed device.
Json parameterJson(const Parameter& parameter, const Json* value);
// A placed device with its pins.
Json nodeJson(const Device& device);
// A placed device in a list: id, name, template, kind and pin counts.
Json placedDeviceJson(const Device& device);
// A device type in the catalogue.
Json deviceTypeJson(const DeviceType& type);

// "Audio Interface: Mic 1 (dev-1 o0)"; the bare reference when unknown.
std::string pinLabel(const Project& project, const PinRef& pin);
// A number as the summaries write it: integers plainly, others with up to
// three decimals.
std::string numberText(double x);
// A JSON value as the summaries write it.
std::string valueText(const Json& value);

}  // namespace kst::standin
