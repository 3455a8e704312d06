// Json::parse: the grammar's events built into a tree of values.
#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/json_grammar.h"

namespace kst {

namespace {

// The most slots the value and name stacks start with.
constexpr std::size_t initialStackSize = 32;

// Objects at the shallow depths have their sizes predicted, up to this many
// members.
constexpr int guessedDepths = 16;
constexpr std::size_t maxSizeGuess = 64;

// Predicts the size of the next object at a shallow depth: after two
// completed objects of equal size at one depth (an array of like objects,
// the common case of large texts), the next one is expected to match.
class SizeGuesses {
public:
    // The size to reserve, or 0 for no prediction.
    std::size_t predict(int depth) const {
        if (depth >= guessedDepths || !repeated_[depth]) return 0;
        return std::min(last_[depth], maxSizeGuess);
    }

    void record(int depth, std::size_t size) {
        if (depth >= guessedDepths) return;
        repeated_[depth] = size == last_[depth] && size != 0;
        last_[depth] = size;
    }

private:
    std::size_t last_[guessedDepths] = {};
    bool repeated_[guessedDepths] = {};
};

// Values are built on a stack shared by all nesting levels: a container's
// elements (and an object's member names, on a second stack) sit on top of
// it while the container is read, and are moved into vectors of exactly
// their size once it is complete, so each container allocates its storage
// once whatever its size. The stacks never shrink during a read: a slot
// whose value was moved out is empty and is filled again in place by the
// next value, so no slot is constructed or destroyed more than once per read.
//
// An object in an array whose earlier elements were objects of one size is
// read straight into vectors of that size instead, which spares moving each
// member once more; a wrong guess costs a regrowth or a trim, never a
// different value.
class TreeBuilder : public json_grammar::StructureIgnored {
public:
    explicit TreeBuilder(std::size_t length) {
        // Room for the values of a small message at once, so that the stacks
        // rarely grow; a value takes at least two bytes of text, a member
        // at least six.
        values_.reserve(std::min<std::size_t>(length / 2 + 1, initialStackSize));
        keys_.reserve(std::min<std::size_t>(length / 6 + 1, initialStackSize));
    }

    // The value read, once the whole text has been.
    Json takeResult() { return std::move(values_[0]); }

    void null() { newValue(Json::Null); }
    void boolean(bool b) { newValue(Json::Boolean).number = b ? 1.0 : 0.0; }
    void number(double n) { newValue(Json::Number).number = n; }

    void beginString(bool key) { current_ = key ? &newKey() : &newValue(Json::String).text; }
    void stringPiece(const char* bytes, std::size_t size) { current_->append(bytes, size); }
    void endString(bool) {}

    // One frame per open container, at its depth.
    void beginArray(int depth) { openFrame(depth, true); }
    void endArray(int depth) {
        const Frame frame = closeFrame(depth);
        std::vector<Json> items = moveValuesFrom(frame.valueBase);
        newValue(Json::Array).items = std::move(items);
    }

    void beginObject(int depth) {
        const bool arrayElement = depth != 0 && frames_[depth - 1].array;
        const std::size_t guess = arrayElement ? objectSizes_.predict(depth) : 0;
        Frame& frame = openFrame(depth, false);
        frame.arrayElement = arrayElement;
        if (guess != 0) {
            frame.objectSlot = inPlaceSlot_ = valueTop_;
            Json& object = takeValueSlot(Json::Object);
            object.keys.reserve(guess);
            object.values.reserve(guess);
        }
    }
    void endObject(int depth) {
        const Frame frame = closeFrame(depth);
        if (frame.objectSlot != noSlot) {
            Json& object = values_[frame.objectSlot];
            // A wrong guess gives back what it left mostly unused.
            if (object.keys.size() < object.keys.capacity() / 2) {
                object.keys.shrink_to_fit();
                object.values.shrink_to_fit();
            }
            objectSizes_.record(depth, object.keys.size());
            return;
        }
        std::vector<std::string> keys(
            std::make_move_iterator(keys_.begin() + static_cast<std::ptrdiff_t>(frame.keyBase)),
            std::make_move_iterator(keys_.begin() + static_cast<std::ptrdiff_t>(keyTop_)));
        keyTop_ = frame.keyBase;
        std::vector<Json> values = moveValuesFrom(frame.valueBase);
        if (frame.arrayElement) objectSizes_.record(depth, keys.size());
        Json& object = newValue(Json::Object);
        object.keys = std::move(keys);
        object.values = std::move(values);
    }

private:
    // An open container: where its elements begin on the stacks, and, for an
    // object read in place, where the object itself lies on the value stack
    // (an index: the stack may move while the object is read), else noSlot.
    // Left uninitialised until opened: the builder does not pay for
    // clearing every depth of every read.
    struct Frame {
        std::size_t valueBase;
        std::size_t keyBase;
        std::size_t objectSlot;
        bool array;
        bool arrayElement;
    };
    static constexpr std::size_t noSlot = ~std::size_t{0};

    Frame& openFrame(int depth, bool array) {
        Frame& frame = frames_[depth];
        frame = Frame{valueTop_, keyTop_, noSlot, array, false};
        inPlaceSlot_ = noSlot;
        return frame;
    }

    // Closes the innermost frame; the next value belongs to the one around it.
    Frame closeFrame(int depth) {
        const Frame frame = frames_[depth];
        inPlaceSlot_ = depth != 0 ? frames_[depth - 1].objectSlot : noSlot;
        return frame;
    }

    // The object being read in place that the next member belongs to, or
    // null when the next value goes onto the stack.
    Json* inPlaceObject() { return inPlaceSlot_ != noSlot ? &values_[inPlaceSlot_] : nullptr; }

    // A place for the next value, as an empty value of `kind`. The reference
    // lasts until the next place is taken.
    Json& newValue(Json::Kind kind) {
        if (Json* object = inPlaceObject()) {
            Json& value = object->values.emplace_back();
            value.kind = kind;
            return value;
        }
        return takeValueSlot(kind);
    }

    std::string& newKey() {
        if (Json* object = inPlaceObject()) return object->keys.emplace_back();
        if (keyTop_ == keys_.size()) keys_.emplace_back();
        std::string& slot = keys_[keyTop_++];
        slot.clear();
        return slot;
    }

    // The next slot of the value stack, as an empty value of `kind`.
    Json& takeValueSlot(Json::Kind kind) {
        if (valueTop_ == values_.size()) values_.emplace_back();
        Json& slot = values_[valueTop_++];
        // A slot that was moved from keeps its kind and number, and owns
        // nothing; clearing the text again costs nothing and assumes nothing.
        slot.kind = kind;
        slot.number = 0.0;
        slot.text.clear();
        slot.items.clear();
        slot.keys.clear();
        slot.values.clear();
        return slot;
    }

    // Moves the values from `base` to the top into a vector of their own and
    // pops them; their slots stay, empty, for reuse.
    std::vector<Json> moveValuesFrom(std::size_t base) {
        std::vector<Json> taken(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                                std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(valueTop_)));
        valueTop_ = base;
        return taken;
    }

    std::vector<Json> values_;
    std::size_t valueTop_ = 0;  // slots in use; the rest are empty
    std::vector<std::string> keys_;
    std::size_t keyTop_ = 0;
    std::string* current_ = nullptr;  // the string being read
    // Containers open at depths 0 to the deepest a value may stand at.
    std::array<Frame, json_grammar::maxDepth + 1> frames_;
    std::size_t inPlaceSlot_ = noSlot;  // that of the innermost frame
    SizeGuesses objectSizes_;
};

}  // namespace

Json Json::parse(const char* text, std::size_t length, bool* ok) {
    if (text == nullptr) length = 0;
    TreeBuilder builder(length);
    const bool read = json_grammar::readText(text, length, builder);
    if (ok != nullptr) *ok = read;
    return read ? builder.takeResult() : Json();
}

}  // namespace kst
