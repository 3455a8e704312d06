// Json::parse: the grammar's events built into a tree of values.
#include <algorithm>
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

// Values are built on a stack shared by all nesting levels: a container's
// elements (and an object's member names, on a second stack) sit on top of
// it while the container is read, and are moved into vectors of exactly
// their size once it is complete, so each container allocates its storage
// once whatever its size. The stacks never shrink during a read: a slot
// whose value was moved out is empty and is filled again in place by the
// next value, so no slot is constructed or destroyed more than once per read.
class TreeBuilder {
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

    struct ObjectMark {
        std::size_t valueBase;
        std::size_t keyBase;
    };

    void null() { takeValueSlot(Json::Null); }
    void boolean(bool b) { takeValueSlot(Json::Boolean).number = b ? 1.0 : 0.0; }
    void number(double n) { takeValueSlot(Json::Number).number = n; }

    void beginString(bool key) { current_ = key ? &takeKeySlot() : &takeValueSlot(Json::String).text; }
    void stringPiece(const char* bytes, std::size_t size) { current_->append(bytes, size); }
    void endString(bool) {}

    std::size_t beginArray() const { return valueTop_; }
    void endArray(std::size_t base) {
        std::vector<Json> items = moveValuesFrom(base);
        takeValueSlot(Json::Array).items = std::move(items);
    }

    ObjectMark beginObject() const { return {valueTop_, keyTop_}; }
    void endObject(ObjectMark mark) {
        std::vector<std::string> keys(
            std::make_move_iterator(keys_.begin() + static_cast<std::ptrdiff_t>(mark.keyBase)),
            std::make_move_iterator(keys_.begin() + static_cast<std::ptrdiff_t>(keyTop_)));
        keyTop_ = mark.keyBase;
        std::vector<Json> values = moveValuesFrom(mark.valueBase);
        Json& object = takeValueSlot(Json::Object);
        object.keys = std::move(keys);
        object.values = std::move(values);
    }

    void comma() {}
    void valueBegin(const char*, int) {}
    void valueEnd(const char*, int) {}

private:
    // The next value slot, as an empty value of `kind`. The reference lasts
    // until the next slot is taken.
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

    std::string& takeKeySlot() {
        if (keyTop_ == keys_.size()) keys_.emplace_back();
        std::string& slot = keys_[keyTop_++];
        slot.clear();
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
