// Tools that change the canvas through plans: propose a plan, apply it once
// with the user's approval, ask what became of it, and propose its undoing.
#include <algorithm>
#include <cmath>

#include "tools/describe.h"
#include "tools/plan_builder.h"
#include "tools/tools.h"

namespace kst::standin {

namespace {

// The comparison is strict, so a plan exactly planLifetimeSeconds old can still be applied. Both
// times must come from the same clock and count in seconds.
bool planExpired(const Plan& plan, double now) {
    return now - plan.createdAt > planLifetimeSeconds;
}

// Carries out an approved plan as one step and records its transaction.
Json commitPlan(StudioState& state, Plan& plan) {
    Project& project = state.project;
    // The edits are copied because the plan stays in the state, where getOperation and a later
    // applyPatch still look it up. The corrections below touch only the copy that ends up in the
    // transaction.
    std::vector<Edit> edits = plan.edits;
    for (Edit& e : edits) {
        // A monitor level may have moved by set_control since the plan was
        // made; the transaction keeps what it really replaced.
        if (e.kind != Edit::Kind::SetValue) continue;
        // This has to happen before applyPlan, or the value read would already be the new one. If
        // the plan was made at -6 and the level has since moved to -10, before becomes -10, and a
        // revert goes back to -10. An edit whose device the project doesn't hold keeps the value
        // from the plan.
        if (const Device* d = project.findDevice(e.device)) e.before = project.value(*d, e.parameter);
    }
    project.applyPlan(edits);

    Transaction t;
    // The counter is read first and raised afterwards: at 7 this gives txn-7 and leaves 8 for the
    // next transaction.
    t.id = "txn-" + std::to_string(state.nextTransactionNumber++);
    t.owner = plan.owner;
    t.planId = plan.id;
    // Read after applyPlan, so the transaction and the receipt both carry the revision the project
    // has with the plan in it.
    t.revision = project.revision;
    t.edits = std::move(edits);
    // A non-empty transactionId marks the plan as used: applyPatch refuses it from now on and
    // getOperation reports it as applied.
    plan.transactionId = t.id;

    Json receipt(Json::Object);
    receipt.set("state", Json("applied"));
    receipt.set("transactionId", Json(t.id));
    receipt.set("appliedRevision", Json(project.revision));
    // A plan applies only to the revision it was worked out on, so the
    // cables it adds and removes are those its impacts counted.
    receipt.set("addedCables", plan.impacts.get("cablesAdded"));
    receipt.set("removedCables", plan.impacts.get("cablesRemoved"));
    receipt.set("ioRestarted", Json(false));
    receipt.set("measurements", Json("Nothing measured yet: check the sound with get_meters and minAppliedRevision " +
                                     numberText(project.revision) + "."));
    receipt.set("planId", Json(plan.id));
    // The transaction is moved away here, so the receipt has to take its id before this line.
    state.transactions.push_back(std::move(t));
    return receipt;
}

// One step of a committed transaction, undone as far as nobody has changed
// what it left behind.
void undoEdit(PlanDraft& draft, const Edit& e) {
    // The checks read the draft's scratch project and not the live one, so that steps already
    // undone in this draft count for the steps that follow.
    const Project& now = draft.scratch();
    switch (e.kind) {
        case Edit::Kind::Connect:
            if (now.hasCable(e.cable)) {
                draft.disconnect(e.cable);
            } else {
                draft.note("Left as it is: the cable from " + pinLabel(now, e.cable.from) + " to " +
                           pinLabel(now, e.cable.to) + " was removed since.");
            }
            break;
        case Edit::Kind::Disconnect: {
            std::string code;
            std::string message;
            // A cable comes back only if it could be connected now, for example while both its
            // devices still exist. The refusal message becomes part of the note; the code is not
            // used.
            if (draft.checkConnect(e.cable, code, message)) {
                draft.connect(e.cable);
            } else {
                draft.note("Left as it is: the cable from " + pinLabel(now, e.cable.from) + " to " +
                           pinLabel(now, e.cable.to) + " cannot come back (" + message + ").");
            }
            break;
        }
        case Edit::Kind::SetValue: {
            const Device* d = now.findDevice(e.device);
            // Values are compared by their serialized text. A parameter that was moved and then
            // set back to what the plan left therefore counts as unchanged and is undone. If the
            // device is gone, the step passes without a note.
            if (d != nullptr && now.value(*d, e.parameter).dump() == e.after.dump()) {
                draft.setValue(e.device, e.parameter, e.before);
            } else if (d != nullptr) {
                draft.note("Left as it is: " + e.parameter + " on " + d->name + " (" + e.device +
                           ") was changed since.");
            }
            break;
        }
        case Edit::Kind::AddDevice: {
            const Device* d = now.findDevice(e.device);
            // The device has already been removed, so there is nothing left to undo and nothing to
            // tell.
            if (d == nullptr) break;
            // A cable at either end of the device keeps it on the canvas, because removing it
            // would take away wiring that somebody added later. The cables of the same transaction
            // don't count if revertPatch has undone them first.
            bool wired = std::any_of(now.cables.begin(), now.cables.end(), [&](const Cable& c) {
                return c.from.device == e.device || c.to.device == e.device;
            });
            if (wired) {
                draft.note("Left as it is: " + d->name + " (" + e.device + ") has cables added since.");
            } else {
                draft.removeDevice(e.device);
            }
            break;
        }
        case Edit::Kind::RemoveDevice:
            draft.note("Left as it is: " + e.name + " (" + e.device +
                       ") was removed and cannot come back; add a new one with propose_patch.");
            break;
        case Edit::Kind::AllowAi: {
            const AiDirection& direction = e.toAi ? now.toAi : now.fromAi;
            // The permission is turned back only while it still stands as the plan left it: an
            // edit that allowed toAi is undone by disallowing it, and the other way round.
            if (direction.allowed == e.allow) {
                draft.allowAi(e.toAi, !e.allow);
            } else {
                draft.note(std::string("Left as it is: the permission for ") + (e.toAi ? "toAi" : "fromAi") +
                           " was changed since.");
            }
            break;
        }
    }
}

}  // namespace

// Checks everything before it stores anything: the draft lives only in this function until
// storePlan, so a refusal at any step leaves no plan behind. The canvas itself is not changed
// here; that waits for applyPatch.
ToolAnswer proposePatch(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    ToolAnswer refusal;
    if (!checkProject(state, args, true, refusal)) return refusal;
    // NaN stands for a missing number, since no integer a caller sends can equal it. Problems with
    // the arguments gather in args and are answered together by the ok check after the last read.
    double baseRevision = args.integer("baseRevision", std::nan(""));
    std::string intent = args.text("intent");
    const Json& operations = args.array("operations");
    if (!args.ok()) return args.error();
    if (std::isnan(baseRevision)) return failure("INVALID_ARGUMENT", "arguments.baseRevision is required");
    // The limit counts bytes, not letters, so an accented letter in UTF-8 takes two or more of the
    // 300.
    if (intent.empty() || intent.size() > 300) {
        return failure("INVALID_ARGUMENT", "arguments.intent must hold 1 to 300 bytes");
    }
    // The limit of 64 is also announced by getCapabilities as operationsPerPlan, where it is
    // written out again; change both together.
    if (operations.kind() != Json::Array || operations.itemsOrEmpty().empty() || operations.itemsOrEmpty().size() > 64) {
        return failure("INVALID_ARGUMENT", "arguments.operations must hold 1 to 64 operations");
    }
    // The operations were thought out against one state of the canvas. If the project is at 13 and
    // the caller read it at 12, devices or cables may differ, so the plan is refused before any
    // operation is looked at.
    if (baseRevision != state.project.revision) {
        return failure("REVISION_MISMATCH", "The plan starts from revision " + numberText(baseRevision) +
                                                ", but the project is at revision " +
                                                numberText(state.project.revision) + "; read it again.");
    }
    PlanDraft draft(state.project);
    for (std::size_t i = 0; i < operations.itemsOrEmpty().size(); ++i) {
        // Operations are numbered from 1 for the messages, so index 0 is operation 1. They go into
        // the same draft in the order given, and the first one that fails ends the proposal.
        if (!draft.addOperation(operations.itemsOrEmpty()[i], static_cast<int>(i) + 1, refusal)) return refusal;
    }
    Json a = storePlan(state, draft, call.client.name, call.now);
    // The 60 seconds are written out here, while planExpired uses planLifetimeSeconds; the two
    // have to agree.
    std::string text = "Plan " + std::string(a.get("planId").textOrEmpty()) + " with " + std::to_string(a.get("changes").itemsOrEmpty().size()) +
                       " changes, valid for 60 seconds. Explain it to the user before apply_patch.";
    return success(std::move(a), text);
}

// The order of the checks matters. A repeated request is answered first, then the plan is tested
// for use, age and revision, and the user is asked last, so that nobody is asked about a plan that
// would be refused anyway.
ToolAnswer applyPatch(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    ToolAnswer refusal;
    if (!checkProject(state, args, true, refusal)) return refusal;
    std::string planId = args.text("planId");
    double expectedRevision = args.integer("expectedRevision", std::nan(""));
    std::string requestId = args.text("requestId");
    if (!args.ok()) return args.error();
    if (planId.empty() || requestId.empty() || std::isnan(expectedRevision)) {
        return failure("INVALID_ARGUMENT", "planId, expectedRevision and requestId are required");
    }
    const std::string& owner = call.client.name;

    RequestRecord* earlier = state.findRequest(requestId, owner);
    // A requestId stays bound to the tool and plan it was first used with. Using it for a second
    // plan is a conflict, even if the first one was declined.
    if (earlier != nullptr && (earlier->tool != "apply_patch" || earlier->planId != planId)) {
        return failure("REQUEST_ID_CONFLICT", "The requestId " + requestId +
                                                  " was used for another request; choose a new one.");
    }
    // This must come before the plan is examined. A client that lost the answer and sends the same
    // request again gets the stored receipt, although the plan now has a transactionId and would
    // be refused as stale.
    if (earlier != nullptr && earlier->state == "applied") {
        return success(earlier->receipt, "Already applied as " + std::string(earlier->receipt.get("transactionId").textOrEmpty()) +
                                             "; nothing was applied again.");
    }
    Plan* plan = state.findPlan(planId, owner);
    if (plan == nullptr) return failure("UNKNOWN_PLAN", "There is no plan " + planId + " of yours.");
    if (!plan->transactionId.empty()) {
        return failure("STALE_PLAN", "The plan " + planId + " was applied already (" + plan->transactionId +
                                         "); propose a new one.");
    }
    // The age is taken from the time of the call, so the time the user spends on the question
    // below doesn't count.
    if (planExpired(*plan, call.now)) {
        return failure("STALE_PLAN", "The plan " + planId + " expired; propose it again.");
    }
    if (plan->baseRevision != state.project.revision) {
        return failure("STALE_PLAN", "The project changed since the plan was made (revision " +
                                         numberText(plan->baseRevision) + ", now " +
                                         numberText(state.project.revision) + "); propose it again.");
    }
    // At this point the plan and the project agree, so only the caller's own number can be off.
    // With plan and project at 12, an expectedRevision of 11 ends here; with the project at 13,
    // the check above has already answered.
    if (expectedRevision != plan->baseRevision) {
        return failure("REVISION_MISMATCH", "The plan " + planId + " belongs to revision " +
                                                numberText(plan->baseRevision) + ", not " +
                                                numberText(expectedRevision) + ".");
    }

    RequestRecord record;
    // An earlier record that gets this far was not applied, for example because the user declined.
    // Trying again with the same requestId is allowed and asks the user once more.
    if (earlier != nullptr) {
        record = *earlier;
    } else {
        record.owner = owner;
        record.requestId = requestId;
        record.tool = "apply_patch";
        record.planId = planId;
    }
    std::string question = "Apply the plan " + planId + "?";
    for (const Json& line : plan->summary.itemsOrEmpty()) question += "\n" + std::string(line.textOrEmpty());
    if (!state.askUser(Consent::ApplyPlan, question)) {
        record.state = "declined";
        // A new refusal is recorded so that getOperation can report it. When there is an earlier
        // record it stays in place, and no second one is added for the same requestId.
        if (earlier == nullptr) state.requests.push_back(record);
        return failure("USER_DECLINED", "The user declined the plan " + planId + "; nothing was changed.");
    }
    Json receipt = commitPlan(state, *plan);
    record.state = "applied";
    // The record keeps its own copy, because the receipt itself is moved into the answer below.
    record.receipt = receipt;
    // Overwriting the earlier record keeps one record for each requestId and owner, so a later
    // lookup can't meet the old declined state.
    if (earlier != nullptr) {
        *earlier = record;
    } else {
        state.requests.push_back(record);
    }
    return success(std::move(receipt), "Applied " + planId + " as " + plan->transactionId + "; the project is at revision " +
                                           numberText(state.project.revision) + ".");
}

ToolAnswer getOperation(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    std::string planId = args.text("planId");
    std::string requestId = args.text("requestId");
    if (!args.ok()) return args.error();
    const std::string& owner = call.client.name;
    // At least one of the two is needed. If both are given, the request decides the answer and the
    // planId only has to match it.
    if (!args.has("planId") && !args.has("requestId")) {
        return failure("INVALID_ARGUMENT", "Give a planId or a requestId.");
    }
    Json a(Json::Object);
    if (args.has("requestId")) {
        const RequestRecord* r = state.findRequest(requestId, owner);
        if (r == nullptr || (args.has("planId") && r->planId != planId)) {
            return failure("UNKNOWN_OPERATION", "There is no request " + requestId + " of yours" +
                                                    (args.has("planId") ? " for " + planId : "") + ".");
        }
        a.set("state", Json(r->state));
        if (!r->planId.empty()) a.set("planId", Json(r->planId));
        if (r->state == "applied") a.set("receipt", r->receipt);
        a.set("requestId", Json(r->requestId));
        a.set("tool", Json(r->tool));
        return success(std::move(a), "Request " + requestId + ": " + r->state + ".");
    }
    const Plan* plan = state.findPlan(planId, owner);
    if (plan == nullptr) return failure("UNKNOWN_OPERATION", "There is no plan " + planId + " of yours.");
    std::string status = "proposed";
    Json receipt;
    // The order of these tests decides which state wins: applied, then expired, then stale, then
    // declined. A plan that was declined and has since run out is reported as expired, and an
    // applied plan never is.
    if (!plan->transactionId.empty()) {
        status = "applied";
        for (const RequestRecord& r : state.requests) {
            // The plan holds no receipt of its own, so it is taken from the request that applied
            // it. If none is found, receipt stays a non-object and is left out of the answer.
            if (r.owner == owner && r.planId == planId && r.state == "applied") receipt = r.receipt;
        }
    } else if (planExpired(*plan, call.now)) {
        status = "expired";
    } else if (plan->baseRevision != state.project.revision) {
        status = "stale";
    } else {
        for (const RequestRecord& r : state.requests) {
            if (r.owner == owner && r.planId == planId && r.state == "declined") status = "declined";
        }
    }
    a.set("state", Json(status));
    a.set("planId", Json(planId));
    if (receipt.kind() == Json::Object) a.set("receipt", receipt);
    return success(std::move(a), "Plan " + planId + ": " + status + ".");
}

// Changes nothing by itself: it works out the opposite of a transaction as a new plan, which needs
// applyPatch and the user's approval like any other.
ToolAnswer revertPatch(StudioState& state, const ToolCall& call) {
    Arguments args(call.arguments);
    ToolAnswer refusal;
    if (!checkProject(state, args, true, refusal)) return refusal;
    std::string transactionId = args.text("transactionId");
    if (!args.ok()) return args.error();
    const Transaction* t = state.findTransaction(transactionId, call.client.name);
    if (t == nullptr) {
        return failure("UNKNOWN_TRANSACTION", "There is no committed change " + transactionId + " of yours.");
    }
    PlanDraft draft(state.project);
    // The edits are undone from last to first. If a plan added a device and then a cable to it,
    // the cable goes first, and the device is then free of cables and can be removed.
    for (auto e = t->edits.rbegin(); e != t->edits.rend(); ++e) undoEdit(draft, *e);
    if (draft.empty()) {
        return failure("NOTHING_TO_REVERT", "Nothing of " + transactionId +
                                                " can be taken back: everything it did was changed since.");
    }
    // Added only after the empty check, once it is certain that there is something to take back.
    draft.note("What was already heard or recorded stays as it is.");
    Json a = storePlan(state, draft, call.client.name, call.now);
    a.set("revertOf", Json(transactionId));
    std::string text = "Plan " + std::string(a.get("planId").textOrEmpty()) + " takes back " + transactionId +
                       "; apply it with apply_patch.";
    return success(std::move(a), text);
}

}  // namespace kst::standin
