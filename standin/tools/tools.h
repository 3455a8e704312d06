// The tools, one function each, grouped in files by what they do:
// tools_reading.cpp, tools_measure.cpp, tools_patch.cpp, tools_control.cpp
// and tools_ai_audio.cpp. Each gets the shared state and one call, and
// gives one answer; pairing has been settled before they run.
#pragma once

#include "json/json.h"
#include "model/studio_state.h"
#include "tools/answer.h"
#include "tools/arguments.h"

namespace kst::standin {

// The window of get_meters, in milliseconds: what the tool accepts, and so
// the longest a call of it is held.
inline constexpr double meterWindowMinMs = 50;
inline constexpr double meterWindowMaxMs = 3000;

struct ToolCall {
    const Json& arguments;
    const Client& client;
    double now;
};

using ToolFunction = ToolAnswer (*)(StudioState& state, const ToolCall& call);

ToolAnswer getCapabilities(StudioState& state, const ToolCall& call);
ToolAnswer getStatus(StudioState& state, const ToolCall& call);
ToolAnswer listDevices(StudioState& state, const ToolCall& call);
ToolAnswer getGraph(StudioState& state, const ToolCall& call);
ToolAnswer getDeviceSchema(StudioState& state, const ToolCall& call);
ToolAnswer getPresets(StudioState& state, const ToolCall& call);

ToolAnswer getMeters(StudioState& state, const ToolCall& call);
ToolAnswer getLatency(StudioState& state, const ToolCall& call);

ToolAnswer proposePatch(StudioState& state, const ToolCall& call);
ToolAnswer applyPatch(StudioState& state, const ToolCall& call);
ToolAnswer getOperation(StudioState& state, const ToolCall& call);
ToolAnswer revertPatch(StudioState& state, const ToolCall& call);

ToolAnswer setControl(StudioState& state, const ToolCall& call);

ToolAnswer getAiStatus(StudioState& state, const ToolCall& call);
ToolAnswer requestParticipation(StudioState& state, const ToolCall& call);
ToolAnswer setAiMute(StudioState& state, const ToolCall& call);
ToolAnswer leaveAudio(StudioState& state, const ToolCall& call);

// Shared by the tools: the projectId argument, when given (and it must be
// when `required`), names the open project. False with the failure in
// `refusal` otherwise.
bool checkProject(const StudioState& state, Arguments& args, bool required, ToolAnswer& refusal);

}  // namespace kst::standin
