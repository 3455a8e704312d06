// The running calls' two indexes: they change together, a copy stands on
// its own once the original is gone, and the bound on the ids' bytes holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "mcp/running_calls.h"

namespace kst::mcp {
namespace {

// Ids longer than a string keeps in place, so that a copy that still
// viewed the original's texts would read freed memory.
std::string longId(int n) { return "\"request-" + std::to_string(n) + "-with-an-id-longer-than-inline\""; }

TEST(RunningCalls, ACopyAndAMoveFindEveryCallByIdOnceTheOriginalIsGone) {
    auto original = std::make_unique<RunningCalls>();
    for (int n = 1; n <= 50; ++n) original->start(n, longId(n), n % 2 == 0);

    RunningCalls copy(*original);
    RunningCalls assigned;
    assigned.start(99, longId(99), false);
    assigned = *original;
    original.reset();
    RunningCalls moved(std::move(assigned));

    for (RunningCalls* calls : {&copy, &moved}) {
        ASSERT_EQ(calls->size(), 50u);
        EXPECT_FALSE(calls->holdsId(longId(99)));
        for (int n = 1; n <= 50; ++n) {
            ASSERT_EQ(calls->callIdOf(longId(n)), n);
            RunningCalls::Call ended;
            ASSERT_TRUE(calls->finish(n, ended));
            EXPECT_EQ(ended.idText, longId(n));
            EXPECT_EQ(ended.perRequest, n % 2 == 0);
            EXPECT_FALSE(calls->holdsId(longId(n)));
        }
        EXPECT_EQ(calls->idBytes(), 0u);
    }
}

TEST(RunningCalls, TheIdsTogetherStayWithinTheirBound) {
    RunningCalls calls;
    const std::string id(limits::maxLineBytes, 'x');
    std::int64_t callId = 1;
    for (; calls.hasRoomFor(id.size() + 2); ++callId) calls.start(callId, id + std::to_string(callId % 100), false);
    EXPECT_LE(calls.idBytes(), limits::runningIdMaxBytes);

    RunningCalls::Call ended;
    ASSERT_TRUE(calls.finish(1, ended));
    EXPECT_TRUE(calls.hasRoomFor(id.size()));
    EXPECT_FALSE(calls.finish(1, ended));
}

}  // namespace
}  // namespace kst::mcp
