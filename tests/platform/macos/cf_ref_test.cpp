// The owning holder of Core Foundation objects: one release per object taken
// over, whichever way it leaves (destroyed, reset, moved, written over, or
// handed out as a slot for a Copy call). Watched through a second reference
// of our own, so the count can be read after the holder's is gone.

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <utility>

#include "platform/macos/cf_ref.h"

namespace kst::platform {
namespace {

// A new object with one reference for the holder and one kept here. A
// mutable array, since short strings may be tagged pointers without a count.
CFMutableArrayRef watchedObject() {
    CFMutableArrayRef object = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFRetain(object);
    return object;
}

TEST(CfRef, ReleasesWhatItTookOverExactlyOnce) {
    CFMutableArrayRef object = watchedObject();
    ASSERT_EQ(CFGetRetainCount(object), 2);

    {
        CfRef<CFMutableArrayRef> held(object);
        EXPECT_TRUE(held);
        EXPECT_EQ(held.get(), object);
    }
    EXPECT_EQ(CFGetRetainCount(object), 1) << "destroyed";

    CFRetain(object);
    CfRef<CFMutableArrayRef> first(object);
    CfRef<CFMutableArrayRef> second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(CFGetRetainCount(object), 2) << "a move hands the reference on";
    CfRef<CFMutableArrayRef> third;
    third = std::move(second);
    EXPECT_EQ(CFGetRetainCount(object), 2) << "a move assignment too";
    third = CfRef<CFMutableArrayRef>();
    EXPECT_EQ(CFGetRetainCount(object), 1) << "written over";

    CFRetain(object);
    CfRef<CFMutableArrayRef> slot(object);
    CFMutableArrayRef* out = slot.out();
    EXPECT_EQ(*out, nullptr);
    EXPECT_EQ(CFGetRetainCount(object), 1) << "emptied before a Copy call writes into it";
    slot.reset();
    slot.reset();
    EXPECT_EQ(CFGetRetainCount(object), 1) << "an empty holder releases nothing";

    CFRelease(object);
}

TEST(CfRef, NullHoldsNothing) {
    CfRef<CFMutableArrayRef> empty(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), nullptr);
}

}  // namespace
}  // namespace kst::platform
