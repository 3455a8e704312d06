// Monitor levels within the user's consent, and AI Audio permissions.
#include <gtest/gtest.h>

#include "studio_session.h"

namespace kst::standin::testing {
namespace {

// Builds the arguments of a set_control call. The strings go into the JSON unescaped, so they must
// hold no quotes or backslashes.
std::string level(const std::string& node, const std::string& parameter, double value, const std::string& requestId) {
    char number[32];
    // %g keeps six significant digits and drops trailing zeros, so -18.5 becomes "-18.5" and -20
    // becomes "-20"; no finite value comes near 32 characters.
    std::snprintf(number, sizeof number, "%g", value);
    return R"({"projectId":"prj-7f3a","node":")" + node + R"(","parameter":")" + parameter + R"(","value":)" + number +
           R"(,"requestId":")" + requestId + "\"}";
}

// Reads the level back through get_device_schema, so a test can compare the device's state with
// what set_control reported. It takes the first parameter that the prefix "level" returns.
double speakerLevel(StudioSession& s) {
    return s.call("get_device_schema", R"({"node":"dev-4","prefix":"level"})").get("parameters").itemsOrEmpty()[0].get("value").number();
}

TEST(StudioControl, StepsStayWithinThreeDecibelsOfTheAgreedLevel) {
    StudioSession s;
    // This first call sets the agreed level at -20, which puts the ceiling at -20 + 3 = -17.
    Json first = s.call("set_control", level("dev-4", "level", -20, "a"));
    ASSERT_EQ(first.get("state").textOrEmpty(), "applied") << first.dump();
    EXPECT_EQ(first.get("value").number(), -20);
    const int askedAfterFirst = s.questions;

    EXPECT_EQ(s.call("set_control", level("dev-4", "level", -18.5, "b")).get("state").textOrEmpty(), "applied");
    // Exactly -17 still passes, so the bound is inclusive. The -16.9 that follows is only 0.1
    // above the current level, and is refused because the distance counts from -20.
    EXPECT_EQ(s.call("set_control", level("dev-4", "level", -17, "c")).get("state").textOrEmpty(), "applied");
    EXPECT_EQ(s.questions, askedAfterFirst) << "later calls within the consent ask nothing";
    // The ceiling stays at agreed + 3 however the steps went.
    EXPECT_EQ(StudioSession::code(s.call("set_control", level("dev-4", "level", -16.9, "d"))), "LIMIT_EXCEEDED");
    EXPECT_EQ(speakerLevel(s), -17);
    EXPECT_EQ(s.call("set_control", level("dev-4", "level", -40, "e")).get("state").textOrEmpty(), "applied") << "down is fine";
    // Stepping down to -40 in between does not earn a new ceiling: -16 is still above -17.
    EXPECT_EQ(StudioSession::code(s.call("set_control", level("dev-4", "level", -16, "f"))), "LIMIT_EXCEEDED");
}

TEST(StudioControl, RefusalsChangeNothing) {
    StudioSession s;
    // Read before any call and compared after the last one, so a refusal that still moved the
    // speaker would show.
    const double before = speakerLevel(s);
    struct Case {
        std::string arguments;
        const char* code;
    };
    const Case cases[] = {
        {level("dev-4", "level", 7, "x1"), "OUT_OF_RANGE"},  // above the maximum: refused, not clamped
        {level("dev-4", "level", -61, "x2"), "OUT_OF_RANGE"},
        {level("dev-4", "dim", 0, "x3"), "NOT_A_MONITOR_CONTROL"},
        {level("dev-2", "ch1.fader", 0, "x4"), "NOT_A_MONITOR_CONTROL"},
        {level("dev-4", "volume", 0, "x5"), "UNKNOWN_PARAMETER"},
        {level("dev-8", "level", 0, "x6"), "UNKNOWN_DEVICE"},
    };
    for (const Case& c : cases) EXPECT_EQ(StudioSession::code(s.call("set_control", c.arguments)), c.code) << c.arguments;
    // Consent is withheld only from here on, so the codes in the table above come from the
    // arguments and not from the user. -25 is an acceptable level, which leaves the user's answer
    // as the one reason to refuse.
    s.approveAll = false;
    EXPECT_EQ(StudioSession::code(s.call("set_control", level("dev-4", "level", -25, "x7"))), "USER_DECLINED");
    EXPECT_EQ(speakerLevel(s), before);
}

TEST(StudioControl, ARepeatedRequestIdGivesTheFirstAnswer) {
    StudioSession s;
    Json first = s.call("set_control", level("dev-2", "monitor.level", -30, "same"));
    // Moves the level to -29 between the two identical calls, so the repeat arrives in a changed
    // state and must still return the first receipt, character for character.
    s.call("set_control", level("dev-2", "monitor.level", -29, "other"));
    Json again = s.call("set_control", level("dev-2", "monitor.level", -30, "same"));
    EXPECT_EQ(again.dump(), first.dump());
    // A request id is bound to its arguments. -28 lies below the ceiling of -30 + 3 = -27, so the
    // refusal is about the reused id and not the limit.
    EXPECT_EQ(StudioSession::code(s.call("set_control", level("dev-2", "monitor.level", -28, "same"))),
              "REQUEST_ID_CONFLICT");
    // The conflict must not overwrite what is recorded under the id: the lookup still gives the
    // first receipt.
    Json op = s.call("get_operation", R"({"requestId":"same"})");
    EXPECT_EQ(op.get("state").textOrEmpty(), "applied");
    EXPECT_EQ(op.get("receipt").dump(), first.dump());
}

TEST(StudioControl, ConsentRunsOutAndIsAskedAgain) {
    StudioSession s;
    s.call("set_control", level("dev-4", "level", -30, "a"));
    // Moves the session's own clock forward, so the consent runs out without any real waiting.
    s.now += 601;
    const int asked = s.questions;
    // -10 is far above the old ceiling of -27, so it can be applied only under a new consent, and
    // the count must rise by exactly one question.
    Json later = s.call("set_control", level("dev-4", "level", -10, "b"));
    EXPECT_EQ(later.get("state").textOrEmpty(), "applied") << later.dump();
    EXPECT_EQ(s.questions, asked + 1);
}

TEST(StudioAiAudio, ParticipationIsAPlanAndMutesNeverOpenWhatTheUserClosed) {
    StudioSession s;
    Json status = s.call("get_ai_status");
    EXPECT_FALSE(status.get("toAi").get("allowed").number());
    EXPECT_EQ(StudioSession::code(s.call("request_participation",
        R"({"projectId":"prj-7f3a","role":"listener","sources":[["dev-3","o0"]],"intent":"x"})")), "OWN_VOICE");
    // Uses the same role and source as the accepted request further down; the destination i0
    // instead of i9 is what makes this one fail.
    EXPECT_EQ(StudioSession::code(s.call("request_participation",
        R"({"projectId":"prj-7f3a","role":"cohost","sources":[["dev-1","o0"]],"destinations":[["dev-2","i0"]],"intent":"x"})")),
        "INPUT_OCCUPIED");
    // An input, i4, is offered as a source, where an output such as o0 of dev-1 is needed.
    EXPECT_EQ(StudioSession::code(s.call("request_participation",
        R"({"projectId":"prj-7f3a","role":"listener","sources":[["dev-2","i4"]],"intent":"x"})")), "WRONG_DIRECTION");

    Json plan = s.call("request_participation",
        R"({"projectId":"prj-7f3a","role":"cohost","sources":[["dev-1","o0"]],"destinations":[["dev-2","i9"]],"intent":"talk"})");
    // An empty code means the answer carries no error.
    ASSERT_EQ(StudioSession::code(plan), "") << plan.dump();
    // Asking for participation only yields a plan: the revision is still 1, which is also the
    // expectedRevision that apply_patch passes next.
    EXPECT_EQ(s.revision(), 1);
    Json receipt = s.call("apply_patch", R"({"projectId":"prj-7f3a","planId":")" + std::string(plan.get("planId").textOrEmpty()) +
                                             R"(","expectedRevision":1,"requestId":"join"})");
    ASSERT_EQ(receipt.get("state").textOrEmpty(), "applied") << receipt.dump();
    // One cable for the single source and one for the single destination.
    EXPECT_EQ(receipt.get("addedCables").number(), 2);

    Json open = s.call("get_ai_status");
    EXPECT_TRUE(open.get("toAi").get("open").number());
    EXPECT_EQ(open.get("toAi").get("signal").textOrEmpty(), "active") << "the microphone reaches the AI";

    Json muted = s.call("set_ai_mute", R"({"direction":"toAi","muted":true})");
    EXPECT_FALSE(muted.get("toAi").get("open").number());
    // Permission toward the AI is still in place here, so lifting the mute opens the direction
    // again; after leave_audio the same step must not.
    s.call("set_ai_mute", R"({"direction":"toAi","muted":false})");
    EXPECT_TRUE(s.call("get_ai_status").get("toAi").get("open").number());

    EXPECT_EQ(s.call("leave_audio").get("state").textOrEmpty(), "left");
    Json left = s.call("get_ai_status");
    EXPECT_FALSE(left.get("fromAi").get("allowed").number());
    // Leaving has withdrawn the permission, so clearing the mute alone must leave this direction
    // closed.
    Json unmuted = s.call("set_ai_mute", R"({"direction":"fromAi","muted":false})");
    EXPECT_FALSE(unmuted.get("fromAi").get("open").number()) << "taking off your own mute gives no permission";
    EXPECT_EQ(s.call("list_devices").get("total").number(), 5) << "the node stays on the canvas";
}

}  // namespace
}  // namespace kst::standin::testing
