// The held calls' indexes: by due time for the loop, by connection and id
// for a cancel and the end of a connection, and what each connection holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/bounds.h"
#include "server/held_calls.h"

namespace kst::standin::testing {
namespace {

std::vector<std::string> linesOf(const std::vector<HeldCalls::Call>& calls) {
    std::vector<std::string> lines;
    for (const HeldCalls::Call& c : calls) lines.push_back(std::to_string(c.connection) + ":" + c.line);
    return lines;
}

TEST(HeldCalls, FallDueInOrderAndAreWithdrawnByConnectionAndIdAlone) {
    HeldCalls held;
    held.hold(1, "7", "a", 3.0);
    held.hold(2, "7", "b", 1.0);  // the same id on another connection
    held.hold(1, "8", "c", 1.0);  // due with b, and held after it
    held.hold(1, "7", "d", 2.0);  // a second call 7 on connection 1
    held.hold(3, "9", "e", 2.5);
    held.hold(1, "70", "f", 1.5);  // an id that begins like another
    EXPECT_EQ(held.nextDue(), 1.0);
    EXPECT_EQ(held.bytesOf(3), 1 + 1 + bounds::heldCallOverhead);

    held.cancel(1, "7");  // a and d, neither b nor f
    held.cancel(4, "9");  // no such connection: nothing
    held.dropConnection(3);
    EXPECT_EQ(held.bytesOf(3), 0u);
    EXPECT_TRUE(held.takeDue(0.5).empty());
    EXPECT_EQ(linesOf(held.takeDue(1.0)), (std::vector<std::string>{"2:b", "1:c"})) << "due at 1.0 counts";
    EXPECT_EQ(linesOf(held.takeDue(10)), (std::vector<std::string>{"1:f"}));
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.nextDue(), 0);
    EXPECT_EQ(held.bytesOf(1), 0u);
    EXPECT_EQ(held.bytesOf(2), 0u);
}

}  // namespace
}  // namespace kst::standin::testing
