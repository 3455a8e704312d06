// The value model of kst::Json: construction, copying, moving, lookups and
// the two building operations.
#include "json/json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "json/json_building.h"

namespace kst {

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

}  // namespace kst
