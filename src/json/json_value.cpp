// The value model of kst::Json: construction, copying, moving, lookups and
// the two building operations; and Json::parse, the grammar's events built
// into a tree of values.
#include "json/json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "json/json_grammar.h"
#include "json/json_string_escape.h"

namespace kst {

// JsonBuilding: what the reader needs of a value's representation to build
// containers from values it already holds, without copying or moving them
// one by one.
class JsonBuilding {
public:
    // A value is taken over by copying its bytes: it keeps no pointer to
    // itself. The source's bytes must then be forgotten, not destroyed.
    static void relocate(const Json* from, std::size_t count, void* to) {
        if (count != 0) std::memcpy(to, static_cast<const void*>(from), count * sizeof(Json));
    }

    // Makes a String of the `size` bytes in the raw room at `at`. A string
    // too long to lie inside the value borrows the bytes, which must stay
    // where they are until the value is handed to `array`, `object` or
    // `owned`.
    static void borrowedText(const char* bytes, std::size_t size, void* at) {
        Json* value = new (at) Json();
        value->kind_ = Json::String;
        if (size < Json::inlineRoom) {
            // Most member names: copied in place, in registers, beside the
            // zeros that end them.
            value->inline_ = true;
            value->size_ = static_cast<std::uint32_t>(size);
            std::memset(value->payload_.chars, 0, Json::inlineRoom);
            string_escape::copyRun(value->payload_.chars, bytes, size);
            return;
        }
        if (size > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
        value->borrowed_ = true;
        value->payload_.text = const_cast<char*>(bytes);
        value->size_ = static_cast<std::uint32_t>(size);
    }

    // The value itself, with a borrowed string copied into a block of its own.
    static Json owned(Json&& value) {
        if (!value.borrowed_) return Json(std::move(value));
        return Json(value.textOrEmpty());
    }

    // An Array of the `count` values at `from`, taken over by relocate; the
    // bytes of those that borrow are copied into the array's block.
    static Json array(Json* from, std::size_t count) { return container(Json::Array, from, count, count); }

    // An Object of the `count` members laid out at `from` as name, value,
    // name, value..., taken over likewise.
    static Json object(Json* from, std::size_t count) { return container(Json::Object, from, 2 * count, count); }

private:
    static Json container(Json::Kind kind, Json* from, std::size_t values, std::size_t count);
};

static_assert(sizeof(Json::Member) == 2 * sizeof(Json), "a member is laid out as its name, then its value");

namespace {

void* allocate(std::size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// The most elements or members a container may hold: its count is 32 bits.
constexpr std::size_t mostElements = std::numeric_limits<std::uint32_t>::max();

// Copies `count` values into the raw room at `to`; when one copy fails, the
// copies made so far are destroyed again.
void copyValues(const Json* from, std::size_t count, Json* to) {
    std::size_t made = 0;
    try {
        for (; made < count; ++made) new (&to[made]) Json(from[made]);
    } catch (...) {
        while (made != 0) to[--made].~Json();
        throw;
    }
}

}  // namespace

Json::Json(bool b) : Json() {
    kind_ = Boolean;
    payload_.number = b ? 1.0 : 0.0;
}

Json::Json(double n) : Json() {
    kind_ = Number;
    payload_.number = n;
}

Json::Json(const char* s) : Json(std::string_view(s)) {}

Json::Json(std::string_view s) : Json() { setText(s.data(), s.size()); }

Json::Json(Kind k) : Json() {
    if (k == String) {
        setText("", 0);
    } else {
        kind_ = k;
    }
}

Json::Json(const Json& other) : Json() { copyFrom(other); }

Json& Json::operator=(const Json& other) {
    if (this != &other) {
        // Copy into a temporary first: `other` may live inside this value.
        Json copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Json& Json::operator=(Json&& other) noexcept {
    if (this == &other) return *this;
    // `other` may be an element of this value (v = std::move(v.items[0])):
    // take it over before releasing what this value held.
    Json taken(std::move(other));
    if (ownsBlock()) release();
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&taken), sizeof(Json));
    // What `taken` held is this value's now: it must not free it.
    new (&taken) Json();
    return *this;
}

void Json::release() noexcept {
    if (kind_ == String) {
        std::free(payload_.text);
    } else if (kind_ == Array) {
        // From the last to the first, so that teardown mirrors construction.
        for (std::size_t i = size_; i-- > 0;) payload_.items[i].~Json();
        std::free(payload_.items);
    } else {
        for (std::size_t i = size_; i-- > 0;) {
            payload_.members[i].value_.~Json();
            payload_.members[i].key_.~Json();
        }
        std::free(payload_.members);
    }
    payload_.items = nullptr;
    size_ = 0;
    roomShift_ = 0;
}

void Json::setText(const char* bytes, std::size_t size) {
    if (size > mostElements) throw std::bad_alloc();
    if (ownsBlock()) release();
    kind_ = String;
    size_ = static_cast<std::uint32_t>(size);
    if (size < inlineRoom) {
        inline_ = true;
        borrowed_ = false;
        std::memset(payload_.chars, 0, inlineRoom);
        if (size != 0) std::memcpy(payload_.chars, bytes, size);
        return;
    }
    char* text = static_cast<char*>(allocate(size + 1));
    std::memcpy(text, bytes, size);
    text[size] = '\0';
    inline_ = false;
    borrowed_ = false;
    payload_.text = text;
}

void Json::copyFrom(const Json& other) {
    if (other.kind_ == String) return setText(other.textOrEmpty().data(), other.size_);
    if (other.kind_ != Array && other.kind_ != Object) {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Json));
        return;
    }
    kind_ = other.kind_;
    if (other.size_ == 0) return;
    // A member is its name and its value, side by side.
    const std::size_t values = kind_ == Array ? other.size_ : 2 * std::size_t{other.size_};
    void* block = allocate(values * sizeof(Json));
    try {
        copyValues(other.payload_.items, values, static_cast<Json*>(block));
    } catch (...) {
        std::free(block);
        throw;
    }
    payload_.items = static_cast<Json*>(block);
    size_ = other.size_;
}

void Json::ownBorrowedTexts(std::size_t values) {
    for (std::size_t i = 0; i < values; ++i) {
        Json& value = payload_.items[i];
        // Copied first: when the copy fails, the value still borrows.
        if (value.kind_ == String && value.borrowed_) value = Json(value.textOrEmpty());
    }
}

void* Json::growBy(std::size_t elementBytes) {
    if (size_ == room()) {
        if (size_ >= mostElements / 2) throw std::bad_alloc();
        // A block of exactly its size may hold its strings' bytes after its
        // elements, which growing would move or overwrite.
        if (roomShift_ == 0 && size_ != 0) ownBorrowedTexts(size_ * (elementBytes / sizeof(Json)));
        std::uint8_t shift = 2;
        while ((std::size_t{1} << shift) <= size_) ++shift;
        void* block = std::realloc(static_cast<void*>(payload_.items), (std::size_t{1} << shift) * elementBytes);
        if (block == nullptr) throw std::bad_alloc();
        // A value keeps no pointer to itself, so the block may move.
        payload_.items = static_cast<Json*>(block);
        roomShift_ = shift;
    }
    return reinterpret_cast<char*>(payload_.items) + size_ * elementBytes;
}

const Json& Json::get(std::string_view key) const {
    if (kind_ != Object) return sharedNull();
    for (std::size_t i = 0; i < size_; ++i) {
        if (payload_.members[i].key() == key) return payload_.members[i].value_;
    }
    return sharedNull();
}

Json Json::take(std::string_view key) {
    if (kind_ != Object) return Json();
    for (std::size_t i = 0; i < size_; ++i) {
        Json& value = payload_.members[i].value_;
        if (payload_.members[i].key() == key) {
            // A parsed string may keep its bytes in this object's block,
            // which it must not take along: it leaves as a copy of its own.
            Json taken = value.kind_ == String && value.borrowed_ ? Json(value.textOrEmpty()) : std::move(value);
            value = Json();
            return taken;
        }
    }
    return Json();
}

double Json::numberOr(double fallback) const {
    switch (kind_) {
        case Boolean:
            return payload_.number;
        case Number:
            return std::isfinite(payload_.number) ? payload_.number : fallback;
        case String: {
            // The bytes are followed by a NUL.
            const char* start = textOrEmpty().data();
            char* end = nullptr;
            const double read = std::strtod(start, &end);
            if (end == start || !std::isfinite(read)) return fallback;
            return read;
        }
        default:
            return fallback;
    }
}

void Json::set(std::string_view key, Json value) {
    if (kind_ == Object) {
        for (std::size_t i = 0; i < size_; ++i) {
            if (payload_.members[i].key() == key) {
                payload_.members[i].value_ = std::move(value);
                return;
            }
        }
    }
    // The key may point into this value: into what is about to be
    // discarded, or into a block about to move.
    Json ownKey(key);
    if (kind_ != Object) *this = Json(Object);
    Member* member = static_cast<Member*>(growBy(sizeof(Member)));
    new (&member->key_) Json(std::move(ownKey));
    new (&member->value_) Json(std::move(value));
    ++size_;
}

void Json::push(Json value) {
    if (kind_ != Array) *this = Json(Array);
    new (growBy(sizeof(Json))) Json(std::move(value));
    ++size_;
}

const Json& Json::sharedNull() {
    static const Json null;
    return null;
}

Json JsonBuilding::container(Json::Kind kind, Json* from, std::size_t values, std::size_t count) {
    if (count > mostElements) throw std::bad_alloc();
    Json value(kind);
    if (count == 0) return value;
    std::size_t textBytes = 0;
    for (std::size_t i = 0; i < values; ++i) {
        if (from[i].borrowed_) textBytes += from[i].size_ + std::size_t{1};
    }
    void* block = allocate(values * sizeof(Json) + textBytes);
    relocate(from, values, block);
    Json* const taken = static_cast<Json*>(block);
    char* text = static_cast<char*>(block) + values * sizeof(Json);
    for (std::size_t i = 0; i < values; ++i) {
        Json& element = taken[i];
        if (!element.borrowed_) continue;
        std::memcpy(text, element.payload_.text, element.size_);
        text[element.size_] = '\0';
        element.payload_.text = text;
        text += element.size_ + std::size_t{1};
    }
    value.payload_.items = taken;
    value.size_ = static_cast<std::uint32_t>(count);
    return value;
}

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
