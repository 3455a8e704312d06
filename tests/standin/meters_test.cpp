// Meters and declared latency.
#include <gtest/gtest.h>

#include <map>

#include "studio_session.h"

namespace kst::standin::testing {
namespace {

// Checks get_meters and get_latency through a StudioSession, whose clock s.now is moved by hand.
// tapsByPin files each tap under a key such as "dev-1 o0", so the checks do not depend on the
// order of the answer. Taps are read in the starting project, then for a revision not yet applied,
// and again once a patch has brought that revision about. The remaining tests cover the request
// limit, the hold time of a meter window and the sum of declared latencies.
std::map<std::string, Json> tapsByPin(const Json& answer) {
    std::map<std::string, Json> out;
    for (const Json& t : answer.get("taps").itemsOrEmpty()) out[std::string(t.get("tap").itemsOrEmpty()[0].textOrEmpty()) + " " + std::string(t.get("tap").itemsOrEmpty()[1].textOrEmpty())] = t;
    return out;
}

TEST(StudioMeters, EachTapSaysWhatIsKnownAndNumbersOnlyWhenMeasured) {
    StudioSession s;
    Json a = s.call("get_meters", R"({"taps":[["dev-1","o0"],["dev-1","o5"],["dev-1","i2"],["dev-2","i0"],["dev-7","o0"],["dev-3","i0"]]})");
    ASSERT_EQ(StudioSession::code(a), "") << a.dump();
    auto taps = tapsByPin(a);
    EXPECT_EQ(taps["dev-1 o0"].get("state").textOrEmpty(), "active");
    EXPECT_LT(taps["dev-1 o0"].get("peakDbfs").number(), 0);
    // A peak can never lie below the RMS level of the same signal, so this holds whatever the
    // signal is.
    EXPECT_GE(taps["dev-1 o0"].get("peakDbfs").number(), taps["dev-1 o0"].get("rmsDbfs").number());
    EXPECT_EQ(taps["dev-1 o5"].get("state").textOrEmpty(), "silent");
    EXPECT_EQ(taps["dev-1 i2"].get("state").textOrEmpty(), "active") << "the mixer's main reaches the headphones";
    EXPECT_EQ(taps["dev-3 i0"].get("state").textOrEmpty(), "silent");
    for (const char* pin : {"dev-2 i0", "dev-7 o0"}) {
        EXPECT_EQ(taps[pin].get("state").textOrEmpty(), "unavailable") << pin;
        // The level has to be null and not 0, since 0 dBFS would read as full scale.
        EXPECT_EQ(taps[pin].get("peakDbfs").kind(), Json::Null) << pin;
    }
    EXPECT_EQ(a.get("appliedRevision").number(), 1);

    // The project is at revision 1, so asking for at least 2 gives a pending tap without numbers,
    // even though the same tap was active a moment ago.
    Json waiting = s.call("get_meters", R"({"taps":[["dev-1","o0"]],"minAppliedRevision":2})");
    EXPECT_EQ(waiting.get("taps").itemsOrEmpty()[0].get("state").textOrEmpty(), "pending");
    EXPECT_EQ(waiting.get("taps").itemsOrEmpty()[0].get("peakDbfs").kind(), Json::Null);

    Json plan = s.call("propose_patch", R"({"projectId":"prj-7f3a","baseRevision":1,"intent":"hear mic 2",
        "operations":[{"op":"connect","from":["dev-1","o1"],"to":["dev-3","i0"]}]})");
    s.call("apply_patch", R"({"projectId":"prj-7f3a","planId":")" + std::string(plan.get("planId").textOrEmpty()) +
                              R"(","expectedRevision":1,"requestId":"m"})");
    s.now += 1;
    // The same minimum of 2 is now met by the applied patch. dev-3 i0 was silent in the first
    // answer and is active because dev-1 o1 now feeds it.
    Json after = s.call("get_meters", R"({"taps":[["dev-3","i0"]],"minAppliedRevision":2})");
    EXPECT_EQ(after.get("taps").itemsOrEmpty()[0].get("state").textOrEmpty(), "active");
    EXPECT_EQ(after.get("appliedRevision").number(), 2);
}

TEST(StudioMeters, AtMostFiveRequestsASecond) {
    StudioSession s;
    // s.now is not moved between these calls, so all five fall in the same second and the sixth is
    // one too many.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(StudioSession::code(s.call("get_meters", R"({"taps":[["dev-1","o0"]]})")), "");
    EXPECT_EQ(StudioSession::code(s.call("get_meters", R"({"taps":[["dev-1","o0"]]})")), "RATE_LIMITED");
    // Steps just past one second, so the earlier requests no longer count.
    s.now += 1.01;
    EXPECT_EQ(StudioSession::code(s.call("get_meters", R"({"taps":[["dev-1","o0"]]})")), "");
}

TEST(StudioMeters, HoldOnlyForAMeterWindow) {
    // 250 ms become 0.25 s. Without windowMs the hold is 0, and a windowMs given to another tool
    // is ignored.
    EXPECT_DOUBLE_EQ(Studio::holdSeconds("get_meters", parseJson(R"({"taps":[],"windowMs":250})")), 0.25);
    EXPECT_EQ(Studio::holdSeconds("get_meters", parseJson(R"({"taps":[]})")), 0);
    EXPECT_EQ(Studio::holdSeconds("get_status", parseJson(R"({"windowMs":250})")), 0);
}

TEST(StudioLatency, DeclaredComponentsAddUpAndNoPathMeansNull) {
    StudioSession s;
    Json a = s.call("get_latency", R"({"source":["dev-1","o0"],"sink":["dev-4","i0"]})");
    ASSERT_TRUE(a.get("connected").number());
    double sum = 0;
    for (const Json& c : a.get("components").itemsOrEmpty()) sum += c.get("ms").number();
    EXPECT_NEAR(a.get("totalMs").number(), sum, 1e-9);
    // By hand: 2 * 256 / 48 is 10.667, and with 2.3 and 1.8 the total is 14.767 ms. Writing 256.0
    // keeps the division out of integers, and the tolerance of 0.002 leaves room for rounded
    // components.
    EXPECT_NEAR(a.get("totalMs").number(), 2.3 + 2 * 256.0 / 48 + 1.8, 0.002);

    // Two valid pins without a path are a normal answer with a null total. Swapped ends or an
    // unknown pin are errors instead.
    Json none = s.call("get_latency", R"({"source":["dev-1","o4"],"sink":["dev-4","i0"]})");
    EXPECT_FALSE(none.get("connected").number());
    EXPECT_EQ(none.get("totalMs").kind(), Json::Null);
    EXPECT_EQ(StudioSession::code(s.call("get_latency", R"({"source":["dev-4","i0"],"sink":["dev-1","o0"]})")), "WRONG_DIRECTION");
    EXPECT_EQ(StudioSession::code(s.call("get_latency", R"({"source":["dev-1","o0"],"sink":["dev-4","i9"]})")), "UNKNOWN_PIN");
}

}  // namespace
}  // namespace kst::standin::testing
