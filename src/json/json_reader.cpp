// Json::parse: the grammar's events built into a tree of values.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "json/json.h"
#include "json/json_building.h"
#include "json/json_grammar.h"

namespace kst {

namespace {

// The most slots the stack starts with.
constexpr std::size_t initialStackSize = 32;

// Values are built on one stack shared by all nesting levels: a container's
// elements (for an object, its names and values in turn) sit on top of it
// while the container is read, and are moved into a block of exactly their
// size once it is complete, so each container allocates once whatever its
// size and its strings. A value keeps no pointer to itself, so moving one is
// copying its bytes: the stack grows by reallocation, and a finished
// container takes its elements over in one copy.
class TreeBuilder : public json_grammar::StructureIgnored {
public:
    TreeBuilder(const char* text, std::size_t length) : text_(text), length_(length) {
        // Room for the values of a small message at once, so that the stack
        // rarely grows; a value takes at least two bytes of text.
        reserve(std::min<std::size_t>(length / 2 + 1, initialStackSize));
    }
    ~TreeBuilder() {
        while (top_ != 0) slots_[--top_].~Json();
        std::free(slots_);
    }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    // The value read, once the whole text has been; it borrows nothing
    // from the text.
    Json takeResult() { return JsonBuilding::owned(std::move(slots_[0])); }

    void null() { new (slot()) Json(); }
    void boolean(bool b) { new (slot()) Json(b); }
    void number(double n) { new (slot()) Json(n); }

    void beginString(bool) {
        held_ = nullptr;
        heldSize_ = 0;
        gathering_ = false;
    }
    // A string read in one piece of the text borrows it from the text until
    // its container copies it into its own block; pieces that are more, or
    // that the grammar decoded, are gathered into a value of their own.
    void stringPiece(const char* bytes, std::size_t size) {
        if (!gathering_ && held_ == nullptr && inText(bytes)) {
            held_ = bytes;
            heldSize_ = size;
            return;
        }
        if (!gathering_) {
            gathered_.assign(held_ != nullptr ? held_ : "", heldSize_);
            held_ = nullptr;
            gathering_ = true;
        }
        gathered_.append(bytes, size);
    }
    void endString(bool) {
        if (gathering_) {
            new (slot()) Json(std::string_view(gathered_));
        } else {
            JsonBuilding::borrowedText(held_ != nullptr ? held_ : "", heldSize_, slot());
        }
    }

    void beginArray(int depth) { bases_[static_cast<std::size_t>(depth)] = top_; }
    void endArray(int depth) {
        const std::size_t base = bases_[static_cast<std::size_t>(depth)];
        Json array = JsonBuilding::array(slots_ + base, top_ - base);
        // The elements are the array's now.
        top_ = base;
        new (slot()) Json(std::move(array));
    }
    void beginObject(int depth) { bases_[static_cast<std::size_t>(depth)] = top_; }
    void endObject(int depth) {
        const std::size_t base = bases_[static_cast<std::size_t>(depth)];
        Json object = JsonBuilding::object(slots_ + base, (top_ - base) / 2);
        top_ = base;
        new (slot()) Json(std::move(object));
    }

private:
    bool inText(const char* bytes) const {
        const std::less<const char*> before;
        return !before(bytes, text_) && before(bytes, text_ + length_);
    }

    void reserve(std::size_t slots) {
        void* grown = std::realloc(static_cast<void*>(slots_), slots * sizeof(Json));
        if (grown == nullptr) throw std::bad_alloc();
        slots_ = static_cast<Json*>(grown);
        room_ = slots;
    }

    // The room for the next value, counted as alive: a value must be
    // made there before anything can fail.
    void* slot() {
        if (top_ == room_) reserve(room_ * 2);
        return &slots_[top_++];
    }

    const char* text_;
    std::size_t length_;
    Json* slots_ = nullptr;  // the values in [0, top_) are alive
    std::size_t top_ = 0;
    std::size_t room_ = 0;
    // The string being read: a piece of the text, or gathered pieces.
    const char* held_ = nullptr;
    std::size_t heldSize_ = 0;
    bool gathering_ = false;
    std::string gathered_;
    // Where the elements of the container open at each depth begin. Left
    // uninitialised until opened: the builder does not pay for clearing
    // every depth of every read.
    std::array<std::size_t, json_grammar::maxDepth + 1> bases_;
};

}  // namespace

Json Json::parse(const char* text, std::size_t length, bool* ok) {
    if (text == nullptr) length = 0;
    TreeBuilder builder(text, length);
    const bool read = json_grammar::readText(text, length, builder);
    if (ok != nullptr) *ok = read;
    return read ? builder.takeResult() : Json();
}

}  // namespace kst
