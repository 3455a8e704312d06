// Ownership of one Core Foundation object (or a Security object, which is
// one too): what a Create or Copy call hands back is released exactly once,
// when its holder goes, on every path out of a function. Objects got under
// the get rule are not owned and are never put in one.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace kst::platform {

template <typename T>
class CfRef {
public:
    CfRef() = default;
    // Takes over the caller's reference; null holds nothing.
    explicit CfRef(T object) : object_(object) {}
    ~CfRef() { reset(); }

    CfRef(const CfRef&) = delete;
    CfRef& operator=(const CfRef&) = delete;
    CfRef(CfRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CfRef& operator=(CfRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    T get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void reset() {
        if (object_ != nullptr) CFRelease(object_);
        object_ = nullptr;
    }

    // The slot for a call that hands its new object back through a pointer.
    // Empty already, so nothing held can leak by being written over.
    T* out() {
        reset();
        return &object_;
    }

private:
    T object_ = nullptr;
};

}  // namespace kst::platform
