// The tool catalogue, exactly as tools/list publishes it.
//
// The text is kept as written, not built at start-up, so that every reply
// carries the same bytes and the one parse in toolCatalogue() is the only
// work done on it. Layout: the opening bracket alone on the first line,
// then four lines per tool (up to and including "description", then
// "inputSchema", "outputSchema" and "annotations"), then the closing bracket.
// There is no other whitespace outside strings, so the compact dump of the
// parsed value equals this text without its line breaks.
//
// Objects keep their members in the order written, so this order is what
// clients see: tools list name, title, description, inputSchema,
// outputSchema, annotations; input schemas list type, properties, required
// (only when something is required) and additionalProperties false; member
// schemas put "type" first. All numbers are plain integers.
//
// When editing: keep the file LF-only and the text ASCII, and keep
// operations' maxItems equal to the capabilities' "operationsPerPlan" limit.
#include "mcp/tool_catalogue.h"

namespace kst::mcp {

const char toolCatalogueText[] = R"kst([
{"name":"get_capabilities","title":"What Kestrum can do","description":"API version, features, limits, and whether the Kestrum app is reachable. Needs no pairing and opens nothing.",
"inputSchema":{"type":"object","properties":{},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"apiVersion":{"type":"integer"},"app":{"type":"string","enum":["available","not_running","disabled"]},"appVersion":{"type":"string"},"endpointRevision":{"type":["integer","null"]},"features":{"type":"array","items":{"type":"string"}},"limits":{"type":"object"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"get_status","title":"Project and engine status","description":"The open project's id and revision, what this client may do, the audio engine's state, and whether a recording or On Air is running. The first call asks the user on screen to pair this client.",
"inputSchema":{"type":"object","properties":{},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"revision":{"type":"integer"},"graphRevision":{"type":"integer"},"controlRevision":{"type":"integer"},"deviceGeneration":{"type":"integer"},"scopes":{"type":"array","items":{"type":"string"}},"engine":{"type":"object"},"recording":{"type":"boolean"},"onAir":{"type":"boolean"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"list_devices","title":"List devices","description":"The devices on the canvas (scope \"placed\") or the types that can be added (scope \"catalog\"; query filters by name). Ids are stable; never address a device by its name.",
"inputSchema":{"type":"object","properties":{"scope":{"type":"string","enum":["placed","catalog"]},"query":{"type":"string","maxLength":100},"cursor":{"type":"string","maxLength":40},"limit":{"type":"integer","minimum":1,"maximum":100}},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"devices":{"type":"array","items":{"type":"object"}},"nextCursor":{"type":"string"},"total":{"type":"integer"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"get_graph","title":"Read the canvas","description":"Devices with their pins, the cables, and the routes from every source to every output and recorder (as set now, and \"possible\" with other mixer settings). \"nodes\" limits it to some devices. A cable proves a connection, not that sound arrives: use get_meters.",
"inputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"nodes":{"type":"array","items":{"type":"string"},"maxItems":100},"cursor":{"type":"string","maxLength":40},"limit":{"type":"integer","minimum":1,"maximum":100}},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"revision":{"type":"integer"},"nodes":{"type":"array","items":{"type":"object"}},"cables":{"type":"array","items":{"type":"object"}},"routes":{"type":"array","items":{"type":"object"}},"nextCursor":{"type":"string"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"get_device_schema","title":"A device's parameters","description":"Parameter ids, units, ranges and choices of a device type (template) or a device on the canvas (node, with its values). Large mixers have thousands: use prefix, for example \"ch1.\" or \"bus2\".",
"inputSchema":{"type":"object","properties":{"template":{"type":"string","maxLength":200},"node":{"type":"string","maxLength":40},"prefix":{"type":"string","maxLength":60},"cursor":{"type":"string","maxLength":40},"limit":{"type":"integer","minimum":1,"maximum":200}},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"template":{"type":"string"},"pins":{"type":"array","items":{"type":"object"}},"parameters":{"type":"array","items":{"type":"object"}},"nextCursor":{"type":"string"},"total":{"type":"integer"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"get_presets","title":"A device's presets","description":"Names, slots (1 to 128) and content fingerprints of a device type's presets. Pass the fingerprint with load_preset so a changed slot cannot slip in.",
"inputSchema":{"type":"object","properties":{"template":{"type":"string","maxLength":200},"node":{"type":"string","maxLength":40},"slot":{"type":"integer","minimum":1,"maximum":128},"cursor":{"type":"string","maxLength":40},"limit":{"type":"integer","minimum":1,"maximum":128}},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"template":{"type":"string"},"presets":{"type":"array","items":{"type":"object"}},"nextCursor":{"type":"string"},"total":{"type":"integer"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"get_meters","title":"Measure levels","description":"Peak and RMS at pins of audio interfaces and Kestrum's virtual devices (taps as [\"device id\",\"pin id\"]). Each tap says active, silent, pending or unavailable: only numbers that were measured are given. minAppliedRevision waits for a change to be running.",
"inputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"taps":{"type":"array","minItems":1,"maxItems":32,"items":{"type":"array","minItems":2,"maxItems":2,"items":{"type":"string"}}},"minAppliedRevision":{"type":"integer"},"windowMs":{"type":"integer","minimum":50,"maximum":3000}},"required":["taps"],"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"taps":{"type":"array","items":{"type":"object"}},"appliedRevision":{"type":"integer"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"get_latency","title":"Latency of a path","description":"The latency from a source pin to a sink pin: what the interface's driver declares, one buffer each way, and what plugins report. Kestrum adds none itself. Declared values are not measurements.",
"inputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"source":{"type":"array","minItems":2,"maxItems":2,"items":{"type":"string"}},"sink":{"type":"array","minItems":2,"maxItems":2,"items":{"type":"string"}}},"required":["source","sink"],"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"connected":{"type":"boolean"},"totalMs":{"type":["number","null"]},"components":{"type":"array","items":{"type":"object"}}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"get_ai_status","title":"AI Audio status","description":"Whether the device \"Kestrum AI\" is installed, which apps use it, and for each direction: allowed, muted by the user, muted by you, blocked, open, and signal. Activity does not show that anyone listens or speaks.",
"inputSchema":{"type":"object","properties":{},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"endpoint":{"type":"string"},"toAi":{"type":"object"},"fromAi":{"type":"object"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"propose_patch","title":"Propose a change","description":"Works out a change without making it. Operations, in order: add_device {template, as:\"$name\"}, connect {from:[id,pin], to:[id,pin]}, disconnect {from, to} (the exact cable), set_parameter {node, parameter, value}, load_preset {node, slot, fingerprint}. $names refer to devices added earlier in the same plan. Returns a plan id, every resulting change and its impacts. Explain it to the user before apply_patch.",
"inputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"baseRevision":{"type":"integer"},"intent":{"type":"string","minLength":1,"maxLength":300,"description":"What this is for, in the user's words. Shown to the user as your statement."},"operations":{"type":"array","minItems":1,"maxItems":64,"items":{"type":"object","properties":{"op":{"type":"string","enum":["add_device","connect","disconnect","set_parameter","load_preset"]},"template":{"type":"string"},"as":{"type":"string"},"from":{"type":"array","minItems":2,"maxItems":2,"items":{"type":"string"}},"to":{"type":"array","minItems":2,"maxItems":2,"items":{"type":"string"}},"node":{"type":"string"},"parameter":{"type":"string"},"value":{"type":["number","string","boolean"]},"slot":{"type":"integer"},"fingerprint":{"type":"string"}},"required":["op"],"additionalProperties":false}}},"required":["projectId","baseRevision","intent","operations"],"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"planId":{"type":"string"},"digest":{"type":"string"},"expiresInSeconds":{"type":"integer"},"summary":{"type":"array","items":{"type":"string"}},"changes":{"type":"array","items":{"type":"object"}},"impacts":{"type":"object"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"apply_patch","title":"Make a proposed change","description":"Makes a proposed plan as one change with one Undo step. Kestrum asks the user on screen first; this call waits for the answer and returns APPROVAL_PENDING if it takes long (then use get_operation, or call again with the same requestId). The same requestId never applies twice.",
"inputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"planId":{"type":"string"},"expectedRevision":{"type":"integer"},"requestId":{"type":"string","minLength":1,"maxLength":100}},"required":["projectId","planId","expectedRevision","requestId"],"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"state":{"type":"string"},"transactionId":{"type":"string"},"appliedRevision":{"type":"integer"},"addedCables":{"type":"integer"},"removedCables":{"type":"integer"},"ioRestarted":{"type":"boolean"},"measurements":{"type":"string"}}},
"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true,"openWorldHint":false}},
{"name":"get_operation","title":"What became of a request","description":"The state or the original receipt of one of your own plans or requests (planId or requestId). After a timeout ask here before sending anything again.",
"inputSchema":{"type":"object","properties":{"planId":{"type":"string"},"requestId":{"type":"string"}},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"state":{"type":"string"},"planId":{"type":"string"},"receipt":{"type":"object"}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"revert_patch","title":"Propose taking a change back","description":"A new plan that undoes one of your committed changes (transactionId), as far as nobody has changed it since. Apply it with apply_patch. It cannot take back what was already heard or recorded.",
"inputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"transactionId":{"type":"string"}},"required":["projectId","transactionId"],"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"planId":{"type":"string"},"summary":{"type":"array","items":{"type":"string"}},"changes":{"type":"array","items":{"type":"object"}}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"set_control","title":"Set a monitor level","description":"Sets one monitor level (a parameter marked monitorControl) to an absolute value in dB. The first call asks the user for a range and a time; later calls within it need no question. At most 3 dB above the level the user agreed to, counted over all your steps. Out of range is refused, not clamped.",
"inputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"node":{"type":"string"},"parameter":{"type":"string"},"value":{"type":"number"},"requestId":{"type":"string","minLength":1,"maxLength":100}},"required":["projectId","node","parameter","value","requestId"],"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"state":{"type":"string"},"value":{"type":"number"},"appliedRevision":{"type":"integer"}}},
"annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}},
{"name":"request_participation","title":"Ask to hear or speak","description":"Proposes AI Audio for a companion app that uses the audio device \"Kestrum AI\": role \"listener\" (it hears the named sources), \"voice\" (its voice goes to the named destinations) or \"cohost\" (both). Sources are output pins, destinations input pins. Returns a plan for apply_patch. The user allows each direction separately; both stay muted until the user unmutes them. Your own voice is never part of what you hear.",
"inputSchema":{"type":"object","properties":{"projectId":{"type":"string"},"role":{"type":"string","enum":["listener","voice","cohost"]},"sources":{"type":"array","maxItems":16,"items":{"type":"array","minItems":2,"maxItems":2,"items":{"type":"string"}}},"destinations":{"type":"array","maxItems":16,"items":{"type":"array","minItems":2,"maxItems":2,"items":{"type":"string"}}},"intent":{"type":"string","minLength":1,"maxLength":300}},"required":["projectId","role","intent"],"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"planId":{"type":"string"},"summary":{"type":"array","items":{"type":"string"}},"changes":{"type":"array","items":{"type":"object"}}}},
"annotations":{"readOnlyHint":true,"openWorldHint":false}},
{"name":"set_ai_mute","title":"Mute yourself","description":"Your own mute for one direction of AI Audio (\"toAi\": what you hear, \"fromAi\": your voice). Taking it off never takes off the user's mute or gives a permission.",
"inputSchema":{"type":"object","properties":{"direction":{"type":"string","enum":["toAi","fromAi"]},"muted":{"type":"boolean"}},"required":["direction","muted"],"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"toAi":{"type":"object"},"fromAi":{"type":"object"}}},
"annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}},
{"name":"leave_audio","title":"Leave AI Audio","description":"Closes both directions at once and gives the permissions back. The node stays on the canvas, dormant.",
"inputSchema":{"type":"object","properties":{},"additionalProperties":false},
"outputSchema":{"type":"object","properties":{"state":{"type":"string"}}},
"annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}}
])kst";

const std::size_t toolCatalogueLength = sizeof(toolCatalogueText) - 1;

// A change of length means a change of what every client is shown: make it
// on purpose, here and in the tests.
static_assert(sizeof(toolCatalogueText) - 1 == 14193,
              "the published tool catalogue changed length");

bool outcomeUnknownWhenLost(std::string_view toolName) {
    // Only these two change the project itself. The others read, propose a
    // plan, or set the assistant's own mute or presence, which a look at the
    // AI status shows again.
    return toolName == "apply_patch" || toolName == "set_control";
}

const Json& toolCatalogue() {
    // The text is a constant of the program and known to be valid.
    static const Json catalogue = Json::parse(toolCatalogueText, toolCatalogueLength);
    return catalogue;
}

const std::string& toolCatalogueCompactText() {
    // Written on the first tools/list rather than at start, which it would
    // only slow down. The dump, not the text without its line breaks, so
    // that the reply is what the writer makes of the value.
    static const std::string text = toolCatalogue().dump();
    return text;
}

}  // namespace kst::mcp
