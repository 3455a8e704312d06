/*
 * Turns one JSON tool call into one answer. `call` looks the tool up by name in a fixed table,
 * checks that the arguments are an object, settles pairing with the user where the tool needs it,
 * and then runs the tool's function on the shared StudioState. `checkProject` is called by the
 * tool functions themselves, since some require projectId and others only accept it. `holdSeconds`
 * stands apart: it reads no state and works from the tool's name and arguments alone.
 */
#include "tools/studio.h"

#include "tools/tools.h"

namespace kst::standin {

namespace {

struct ToolEntry {
    const char* name;
    ToolFunction run;
    bool needsPairing;
};

// The 17 tools. Only get_capabilities works without pairing.
constexpr ToolEntry toolTable[] = {
    {"get_capabilities", getCapabilities, false},
    {"get_status", getStatus, true},
    {"list_devices", listDevices, true},
    {"get_graph", getGraph, true},
    {"get_device_schema", getDeviceSchema, true},
    {"get_presets", getPresets, true},
    {"get_meters", getMeters, true},
    {"get_latency", getLatency, true},
    {"get_ai_status", getAiStatus, true},
    {"propose_patch", proposePatch, true},
    {"apply_patch", applyPatch, true},
    {"get_operation", getOperation, true},
    {"revert_patch", revertPatch, true},
    {"set_control", setControl, true},
    {"request_participation", requestParticipation, true},
    {"set_ai_mute", setAiMute, true},
    {"leave_audio", leaveAudio, true},
};

const ToolEntry* findTool(const std::string& name) {
    for (const ToolEntry& t : toolTable) {
        if (name == t.name) return &t;
    }
    return nullptr;
}

// The first call of a client asks the user to pair it; a refusal is asked
// again at the next call, a pairing lasts as long as the application runs.
bool ensurePaired(StudioState& state, const Client& client) {
    if (state.pairedClients.count(client.name) != 0) return true;
    std::string who = client.name.empty() ? "an unnamed assistant" : "\"" + client.name + "\"";
    if (!state.askUser(Consent::Pairing, "Allow " + who + " to work with this project?")) {
        return false;
    }
    state.pairedClients.insert(client.name);
    return true;
}

// Names echoed in messages stay short, cut at a character boundary.
std::string shortened(const std::string& text) {
    const std::size_t limit = 80;
    if (text.size() <= limit) return text;
    // text[cut] is the first byte left out, so stepping back while it is a UTF-8 continuation byte
    // keeps characters whole. With a two-byte character at bytes 79 and 80, cut goes from 80 to 79
    // and bytes 0 to 78 are kept.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

}  // namespace

bool checkProject(const StudioState& state, Arguments& args, bool required, ToolAnswer& refusal) {
    if (!args.has("projectId")) {
        if (!required) return true;
        refusal = failure("INVALID_ARGUMENT", "arguments.projectId is required");
        return false;
    }
    std::string projectId = args.text("projectId");
    // A projectId that cannot be read as text is reported as such here, before the comparison
    // could call it an unknown project. An optional projectId is still checked once it is given.
    if (!args.ok()) {
        refusal = args.error();
        return false;
    }
    if (projectId == state.project.id) return true;
    refusal = failure("UNKNOWN_PROJECT",
                      "The open project is " + state.project.id + ", not " + projectId + ".");
    return false;
}

Studio::Studio(std::string appVersion, AskUser askUser)
    : state_(std::make_unique<StudioState>(std::move(appVersion), std::move(askUser))) {}

ToolAnswer Studio::call(const std::string& tool, const Json& arguments, const Client& client,
                        double now) {
    const ToolEntry* entry = findTool(tool);
    if (entry == nullptr) {
        return failure("UNKNOWN_TOOL", "Kestrum has no tool named \"" + shortened(tool) + "\".");
    }
    if (arguments.kind() != Json::Object) {
        return failure("INVALID_ARGUMENT", "arguments must be an object");
    }
    // Comes after the checks of name and arguments, so the user is not asked to pair for a call
    // that would be refused anyway.
    if (entry->needsPairing && !ensurePaired(*state_, client)) {
        return failure("USER_DECLINED", "The user did not pair this client with Kestrum.");
    }
    return entry->run(*state_, ToolCall{arguments, client, now});
}

double Studio::holdSeconds(const std::string& tool, const Json& arguments) {
    if (tool != "get_meters") return 0;
    const Json& window = arguments.get("windowMs");
    // The negated comparison also catches NaN, besides zero and negative windows. Other windows
    // are held within limits: 20 gives 0.05 s, 1000 gives 1 s and 5000 gives 3 s.
    if (window.kind() != Json::Number || !(window.number() > 0)) return 0;
    double ms = window.number() < 50 ? 50 : window.number() > 3000 ? 3000 : window.number();
    return ms / 1000;
}

}  // namespace kst::standin
