// Working out a plan: every step is checked against a copy of the project
// as the earlier steps left it, and applied to that copy, so later steps see
// devices added, inputs taken and values set before them. Nothing touches
// the real project until apply_patch.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "model/project.h"
#include "model/studio_state.h"
#include "tools/answer.h"

namespace kst::standin {

class PlanDraft {
public:
    explicit PlanDraft(const Project& project);

    // One propose_patch operation (`index` counts from 1, for messages).
    // False, with the refusal, when it does not fit the plan so far.
    bool addOperation(const Json& operation, int index, ToolAnswer& refusal);

    // Checks for a new cable: the pins exist, go output to input, the input
    // is free and no loop closes. False with a code and a message.
    bool checkConnect(const Cable& cable, std::string& code, std::string& message) const;

    // Steps already known to fit; each records its edit, change and summary line.
    void connect(const Cable& cable);
    void disconnect(const Cable& cable);
    void setValue(const std::string& device, const std::string& parameter, const Json& value);
    void removeDevice(const std::string& device);
    void allowAi(bool toAi, bool allow);
    void note(std::string line);  // a summary line without a change

    const Project& scratch() const { return scratch_; }
    bool empty() const { return edits_.empty(); }

    std::vector<Edit> takeEdits() { return std::move(edits_); }
    Json takeChanges() { return std::move(changes_); }
    Json takeSummary() { return std::move(summary_); }

private:
    bool addDevice(const Json& op, const std::string& where, ToolAnswer& refusal);
    bool addCableOperation(const Json& op, bool isConnect, const std::string& where, ToolAnswer& refusal);
    bool addSetParameter(const Json& op, const std::string& where, ToolAnswer& refusal);
    bool addLoadPreset(const Json& op, const std::string& where, ToolAnswer& refusal);
    // A device named by id, or by a $name given earlier in this plan.
    const Device* resolveDevice(const Json& ref, const std::string& where, ToolAnswer& refusal) const;
    void record(Edit edit, Json change, std::string line);
    // One cable made or removed: its edit, its change and its summary line.
    void recordCable(const Cable& cable, bool isConnect);

    Project scratch_;
    std::vector<Edit> edits_;
    Json changes_;
    Json summary_;
    std::map<std::string, std::string> names_;  // "$name" -> device id
};

// Turns a finished draft into a plan of `owner`, bound to the project's
// current revision, and gives the answer that proposing tools share:
// planId, digest, expiresInSeconds, summary, changes, impacts, baseRevision.
Json storePlan(StudioState& state, PlanDraft& draft, const std::string& owner, double now);

}  // namespace kst::standin
