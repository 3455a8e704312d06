// Plans: checking operations in order, binding to a revision, applying once
// per requestId with the user's approval, and taking changes back.
#include <gtest/gtest.h>

#include "studio_session.h"

namespace kst::standin::testing {
namespace {

// Drives the life of a plan through a StudioSession: propose_patch checks operations and hands out
// a planId, apply_patch carries the plan out under a requestId, get_operation reports on it, and
// revert_patch makes a new plan that must be applied in turn. propose and apply only build the
// JSON arguments for these calls. Each test has its own session, which starts at revision 1 and
// moves up by one with every applied plan, so the revisions passed in follow from the applies
// before them. The clock, the approval switch and the client's name are changed in mid-test.
std::string propose(const std::string& operations, double baseRevision = 1) {
    return R"({"projectId":"prj-7f3a","baseRevision":)" + std::to_string(static_cast<int>(baseRevision)) +
           R"(,"intent":"test","operations":)" + operations + "}";
}

// The ids are pasted in without escaping, so they must not contain quotes or backslashes. The cast
// to int keeps the revision a plain 2, where std::to_string of the double would give 2.000000.
std::string apply(const std::string& planId, double expectedRevision, const std::string& requestId) {
    return R"({"projectId":"prj-7f3a","planId":")" + planId + R"(","expectedRevision":)" +
           std::to_string(static_cast<int>(expectedRevision)) + R"(,"requestId":")" + requestId + "\"}";
}

// Output o3 has no cable and input i3 is free in the starting project, so this plan is valid
// there. Pins count from 0, which makes o3 the fourth line.
const char* const connectLine4 = R"([{"op":"connect","from":["dev-1","o3"],"to":["dev-2","i3"]}])";

TEST(StudioPatch, ProposeApplyAndRepeatWithTheSameRequestId) {
    StudioSession s;
    Json plan = s.call("propose_patch", propose(connectLine4));
    ASSERT_EQ(StudioSession::code(plan), "") << plan.dump();
    EXPECT_EQ(plan.get("expiresInSeconds").number(), 60);
    EXPECT_EQ(plan.get("changes").itemsOrEmpty().size(), 1u);
    EXPECT_EQ(plan.get("impacts").get("cablesAdded").number(), 1);
    EXPECT_EQ(s.revision(), 1) << "proposing changes nothing";
    const std::string planId(plan.get("planId").textOrEmpty());

    Json receipt = s.call("apply_patch", apply(planId, 1, "req-1"));
    ASSERT_EQ(receipt.get("state").textOrEmpty(), "applied") << receipt.dump();
    EXPECT_EQ(receipt.get("appliedRevision").number(), 2);
    EXPECT_EQ(receipt.get("addedCables").number(), 1);
    EXPECT_EQ(receipt.get("removedCables").number(), 0);
    EXPECT_EQ(s.revision(), 2);

    // Time moves on, so a receipt made anew with a later time in it would differ from the first.
    s.now += 5;
    // It still says revision 1 although the project is at 2. The repeat must therefore be
    // recognised by its requestId before the revision is compared, or a client that lost the first
    // answer could not get its receipt.
    Json again = s.call("apply_patch", apply(planId, 1, "req-1"));
    EXPECT_EQ(again.dump(), receipt.dump()) << "a repeat returns the original receipt";
    EXPECT_EQ(s.revision(), 2) << "and applies nothing";

    // Under a new requestId this is a new request, and the plan was made for revision 1.
    EXPECT_EQ(StudioSession::code(s.call("apply_patch", apply(planId, 1, "req-2"))), "STALE_PLAN");
    // The requestId is known but the arguments differ. The conflict is reported even though no
    // plan-99 was ever made, so the id is checked before the plan is looked up.
    EXPECT_EQ(StudioSession::code(s.call("apply_patch", apply("plan-99", 2, "req-1"))), "REQUEST_ID_CONFLICT");

    Json byRequest = s.call("get_operation", R"({"requestId":"req-1"})");
    EXPECT_EQ(byRequest.get("state").textOrEmpty(), "applied");
    EXPECT_EQ(byRequest.get("receipt").dump(), receipt.dump());
    Json byPlan = s.call("get_operation", "{\"planId\":\"" + planId + "\"}");
    EXPECT_EQ(byPlan.get("state").textOrEmpty(), "applied");
    EXPECT_EQ(byPlan.get("receipt").dump(), receipt.dump());
}

TEST(StudioPatch, PlansAreBoundToTheirRevisionAndExpire) {
    StudioSession s;
    EXPECT_EQ(StudioSession::code(s.call("propose_patch", propose(connectLine4, 7))), "REVISION_MISMATCH");

    // Three plans are made at revision 1. Making one does not spoil the others, but applying one
    // does.
    std::string a(s.call("propose_patch", propose(connectLine4)).get("planId").textOrEmpty());
    std::string b(s.call("propose_patch", propose(R"([{"op":"set_parameter","node":"dev-2","parameter":"ch3.mute","value":false}])")).get("planId").textOrEmpty());
    std::string late(s.call("propose_patch", propose(R"([{"op":"set_parameter","node":"dev-2","parameter":"ch4.pan","value":10}])")).get("planId").textOrEmpty());
    // The plan fits the current revision 1, but the caller expects 2. This refusal leaves the plan
    // usable, as the next line shows.
    EXPECT_EQ(StudioSession::code(s.call("apply_patch", apply(b, 2, "r0"))), "REVISION_MISMATCH");
    ASSERT_EQ(s.call("apply_patch", apply(b, 1, "r1")).get("state").textOrEmpty(), "applied");
    // Here the caller's number matches the plan's and the project has moved to 2, so the plan is
    // stale and proposing again is the way on.
    Json stale = s.call("apply_patch", apply(a, 1, "r2"));
    EXPECT_EQ(StudioSession::code(stale), "STALE_PLAN") << "the revision moved under it";
    EXPECT_EQ(s.call("get_operation", "{\"planId\":\"" + a + "\"}").get("state").textOrEmpty(), "stale");

    std::string fresh(s.call("propose_patch", propose(connectLine4, 2)).get("planId").textOrEmpty());
    // One second past the 60 that a plan lives. The revision is still 2, so time alone is what
    // ends this plan, and get_operation says expired where it said stale before.
    s.now += 61;
    EXPECT_EQ(StudioSession::code(s.call("apply_patch", apply(fresh, 2, "r3"))), "STALE_PLAN");
    EXPECT_EQ(s.call("get_operation", "{\"planId\":\"" + fresh + "\"}").get("state").textOrEmpty(), "expired");
    // This one is out of date both ways: made for revision 1, and more than a minute old.
    EXPECT_EQ(StudioSession::code(s.call("apply_patch", apply(late, 1, "r4"))), "STALE_PLAN");
    // Of all these attempts only plan b was applied, which took the revision from 1 to 2.
    EXPECT_EQ(s.revision(), 2);

    s.client.name = "someone-else";
    // Another client gets the same answer as for an id that does not exist, so it cannot tell that
    // the plan is there.
    EXPECT_EQ(StudioSession::code(s.call("get_operation", "{\"planId\":\"" + b + "\"}")), "UNKNOWN_OPERATION")
        << "plans belong to the client that made them";
}

TEST(StudioPatch, OperationsAreCheckedInOrderAgainstThePlanSoFar) {
    StudioSession s;
    // An occupied input is refused, never replaced...
    Json taken = s.call("propose_patch", propose(R"([{"op":"connect","from":["dev-1","o3"],"to":["dev-2","i0"]}])"));
    // In the starting project dev-1 o0 feeds this input, as the disconnect below relies on.
    EXPECT_EQ(StudioSession::code(taken), "INPUT_OCCUPIED");
    // ...but freeing it earlier in the same plan makes room.
    Json swapped = s.call("propose_patch", propose(R"([
        {"op":"disconnect","from":["dev-1","o0"],"to":["dev-2","i0"]},
        {"op":"connect","from":["dev-1","o3"],"to":["dev-2","i0"]}])"));
    // The order inside the plan matters: with the connect first, the input would still be taken at
    // that point and the plan refused.
    EXPECT_EQ(StudioSession::code(swapped), "") << swapped.dump();

    // A device added earlier is reachable by its $name, with its own pins and parameters.
    Json chain = s.call("propose_patch", propose(R"([
        {"op":"add_device","template":"eq.parametric","as":"$eq"},
        {"op":"connect","from":["dev-1","o3"],"to":["$eq","i0"]},
        {"op":"connect","from":["$eq","o0"],"to":["dev-2","i3"]},
        {"op":"set_parameter","node":"$eq","parameter":"mid.gain","value":3}])"));
    ASSERT_EQ(StudioSession::code(chain), "") << chain.dump();
    // Five devices are placed, so the new one becomes dev-6. The id is fixed when the plan is
    // made, and the changes show it in place of $eq, although the project is still at revision 1.
    EXPECT_EQ(chain.get("changes").itemsOrEmpty()[0].get("node").textOrEmpty(), "dev-6");
    EXPECT_EQ(chain.get("changes").itemsOrEmpty()[1].get("to").itemsOrEmpty()[0].textOrEmpty(), "dev-6");
    EXPECT_EQ(s.revision(), 1);
    Json receipt = s.call("apply_patch", apply(std::string(chain.get("planId").textOrEmpty()), 1, "eq"));
    // The receipt counts the two cables of the chain; the added device shows in the total below, 5
    // + 1.
    EXPECT_EQ(receipt.get("addedCables").number(), 2);
    EXPECT_EQ(s.call("list_devices").get("total").number(), 6);
}

TEST(StudioPatch, RefusedOperationsNameTheProblem) {
    struct Case {
        const char* operation;
        const char* code;
    };
    // Each row is one operation and the code it must be refused with. Some rows also settle which
    // check wins: dev-1 o0 to dev-2 i0 is ALREADY_CONNECTED and not INPUT_OCCUPIED, though that
    // input is taken. Values are not converted, so 1 for a mute is WRONG_TYPE and not true.
    // Members that do not belong to an operation, like slot on set_parameter, or that are lacking,
    // like the new name of a rename, make it INVALID_OPERATION.
    const Case cases[] = {
        {R"({"op":"add_device","template":"no.such"})", "UNKNOWN_TEMPLATE"},
        {R"({"op":"add_device","template":"hw.interface-8x8"})", "NOT_ADDABLE"},
        {R"({"op":"add_device","template":"util.gain","as":"noDollar"})", "INVALID_OPERATION"},
        {R"({"op":"connect","from":["$later","o0"],"to":["dev-2","i5"]})", "UNKNOWN_NAME"},
        {R"({"op":"connect","from":["dev-9","o0"],"to":["dev-2","i5"]})", "UNKNOWN_DEVICE"},
        {R"({"op":"connect","from":["dev-1","o9"],"to":["dev-2","i5"]})", "UNKNOWN_PIN"},
        {R"({"op":"connect","from":["dev-2","i5"],"to":["dev-1","o3"]})", "WRONG_DIRECTION"},
        {R"({"op":"connect","from":["dev-1","o0"],"to":["dev-2","i0"]})", "ALREADY_CONNECTED"},
        {R"({"op":"connect","from":["dev-2","o2"],"to":["dev-2","i5"]})", "FEEDBACK_LOOP"},
        {R"({"op":"disconnect","from":["dev-1","o3"],"to":["dev-2","i0"]})", "NO_SUCH_CABLE"},
        {R"({"op":"connect","from":["dev-1","o3"]})", "INVALID_OPERATION"},
        {R"({"op":"set_parameter","node":"dev-2","parameter":"ch1.nope","value":1})", "UNKNOWN_PARAMETER"},
        {R"({"op":"set_parameter","node":"dev-2","parameter":"ch1.gain","value":61})", "OUT_OF_RANGE"},
        {R"({"op":"set_parameter","node":"dev-2","parameter":"ch1.mute","value":1})", "WRONG_TYPE"},
        {R"({"op":"set_parameter","node":"dev-2","parameter":"ch1.hpf.slope","value":"48 dB/oct"})", "INVALID_CHOICE"},
        {R"({"op":"set_parameter","node":"dev-2","parameter":"ch1.gain","value":1,"slot":2})", "INVALID_OPERATION"},
        {R"({"op":"load_preset","node":"dev-2","slot":77,"fingerprint":"fp-0"})", "UNKNOWN_PRESET"},
        {R"({"op":"load_preset","node":"dev-2","slot":1,"fingerprint":"fp-0000000000000000"})", "FINGERPRINT_MISMATCH"},
        {R"({"op":"rename","node":"dev-2"})", "INVALID_OPERATION"},
    };
    // One session serves all rows, so a refused plan that left something behind would disturb the
    // rows after it.
    StudioSession s;
    for (const Case& c : cases) {
        // A good first operation shows that the refusal names the right one.
        Json a = s.call("propose_patch", propose(std::string(R"([{"op":"set_parameter","node":"dev-2","parameter":"ch9.pan","value":5},)") +
                                                 c.operation + "]"));
        EXPECT_EQ(StudioSession::code(a), c.code) << c.operation << " -> " << a.dump();
        // Operations are numbered from 1 in messages, so the bad one at index 1 is called
        // operation 2.
        EXPECT_NE(a.get("error").get("message").textOrEmpty().find("operation 2"), std::string::npos) << a.dump();
    }
    // The good first operation of each plan must not survive either: a plan is taken whole or not
    // at all.
    EXPECT_EQ(s.studio.state().plans.size(), 0u) << "a refused plan leaves nothing behind";
}

TEST(StudioPatch, PresetsLoadOnlyWithTheirCurrentFingerprint) {
    StudioSession s;
    // The fingerprint has to be read first, because load_preset is refused when it does not match
    // the preset's present content.
    Json presets = s.call("get_presets", R"({"node":"dev-2","slot":1})");
    ASSERT_EQ(presets.get("presets").itemsOrEmpty().size(), 1u);
    std::string fingerprint(presets.get("presets").itemsOrEmpty()[0].get("fingerprint").textOrEmpty());
    Json plan = s.call("propose_patch", propose(R"([{"op":"load_preset","node":"dev-2","slot":1,"fingerprint":")" + fingerprint + "\"}]"));
    ASSERT_EQ(StudioSession::code(plan), "") << plan.dump();
    s.call("apply_patch", apply(std::string(plan.get("planId").textOrEmpty()), 1, "preset"));
    Json gain = s.call("get_device_schema", R"({"node":"dev-2","prefix":"ch1.gain"})");
    // The value now comes from the preset, which shows that applying the plan really loaded it
    // into the node.
    EXPECT_EQ(gain.get("parameters").itemsOrEmpty()[0].get("value").number(), 32);
}

TEST(StudioPatch, ADeclinedPlanChangesNothingAndMayBeAskedAgain) {
    StudioSession s;
    std::string planId(s.call("propose_patch", propose(connectLine4)).get("planId").textOrEmpty());
    s.approveAll = false;
    // The plan itself is sound and the revision is right, so the user's answer is the only reason
    // for this refusal.
    EXPECT_EQ(StudioSession::code(s.call("apply_patch", apply(planId, 1, "ask"))), "USER_DECLINED");
    EXPECT_EQ(s.revision(), 1);
    EXPECT_EQ(s.call("get_operation", R"({"requestId":"ask"})").get("state").textOrEmpty(), "declined");
    s.approveAll = true;
    // The same requestId leads to a new question and not to the old refusal. Only an applied
    // request is answered from its receipt. The plan is still good, since the revision stayed at 1
    // and the clock has not moved.
    EXPECT_EQ(s.call("apply_patch", apply(planId, 1, "ask")).get("state").textOrEmpty(), "applied");
}

TEST(StudioPatch, RevertUndoesWhatNobodyChangedSince) {
    StudioSession s;
    Json plan = s.call("propose_patch", propose(R"([
        {"op":"connect","from":["dev-1","o3"],"to":["dev-2","i3"]},
        {"op":"set_parameter","node":"dev-2","parameter":"ch3.mute","value":false},
        {"op":"set_parameter","node":"dev-2","parameter":"ch4.fader","value":-6}])"));
    std::string txn(s.call("apply_patch", apply(std::string(plan.get("planId").textOrEmpty()), 1, "a")).get("transactionId").textOrEmpty());
    // Someone moves one of the values afterwards.
    Json other = s.call("propose_patch", propose(R"([{"op":"set_parameter","node":"dev-2","parameter":"ch4.fader","value":-3}])", 2));
    // Moves the project to revision 3 and the fader from the -6 of the first transaction to -3.
    s.call("apply_patch", apply(std::string(other.get("planId").textOrEmpty()), 2, "b"));

    Json revert = s.call("revert_patch", "{\"projectId\":\"prj-7f3a\",\"transactionId\":\"" + txn + "\"}");
    ASSERT_EQ(StudioSession::code(revert), "") << revert.dump();
    // Three changes were made, but the fader no longer holds the -6 that the transaction set.
    // Undoing it would overwrite the later change, so only the cable and the mute are left.
    EXPECT_EQ(revert.get("changes").itemsOrEmpty().size(), 2u) << "the fader changed since and stays";
    bool mentionsFader = false;
    // The value left alone has to be named in the summary, so the user learns that the undo is
    // partial.
    for (const Json& line : revert.get("summary").itemsOrEmpty()) mentionsFader |= line.textOrEmpty().find("ch4.fader") != std::string::npos;
    EXPECT_TRUE(mentionsFader);
    // The revert is only a plan until now. It was made at revision 3, after both applies, so that
    // is the revision to expect.
    s.call("apply_patch", apply(std::string(revert.get("planId").textOrEmpty()), 3, "c"));

    Json graph = s.call("get_graph", R"({"nodes":["dev-2"]})");
    // Compared as JSON text, which works because dump writes the pair without spaces.
    for (const Json& c : graph.get("cables").itemsOrEmpty()) EXPECT_NE(c.get("from").dump(), R"(["dev-1","o3"])");
    Json strip = s.call("get_device_schema", R"({"node":"dev-2","prefix":"ch3.mute"})");
    // The transaction had set the mute to false, so true is the value from before it.
    EXPECT_EQ(strip.get("parameters").itemsOrEmpty()[0].get("value").dump(), "true");
    // Cable and mute are already back and the fader belongs to someone else's change, so a second
    // revert finds nothing and makes no empty plan.
    EXPECT_EQ(StudioSession::code(s.call("revert_patch", "{\"projectId\":\"prj-7f3a\",\"transactionId\":\"" + txn + "\"}")),
              "NOTHING_TO_REVERT");
}

}  // namespace
}  // namespace kst::standin::testing
