// The value model of kst::Json: construction, copying, moving, lookups and
// the two building operations.
#include "json/json.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace kst {

namespace {

// Destroys the elements back to front, as the destructor does, and frees
// the storage as well.
template <typename T>
void releaseBackToFront(std::vector<T>& elements) {
    json_detail::destroyBackToFront(elements);
    std::vector<T>().swap(elements);
}

}  // namespace

Json::Json(bool b) : kind(Boolean), number(b ? 1.0 : 0.0) {}

Json::Json(double n) : kind(Number), number(n) {}

Json::Json(const char* s) : kind(String), text(s) {}

Json::Json(std::string s) : kind(String), text(std::move(s)) {}

Json::Json(Kind k) : kind(k) {}

Json::Json(const Json& other) = default;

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
    releaseBackToFront(values);
    releaseBackToFront(keys);
    releaseBackToFront(items);
    std::string().swap(text);
    kind = taken.kind;
    number = taken.number;
    text = std::move(taken.text);
    items = std::move(taken.items);
    keys = std::move(taken.keys);
    values = std::move(taken.values);
    return *this;
}

const Json& Json::get(std::string_view key) const {
    if (kind != Object) return sharedNull();
    const std::size_t count = keys.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] == key) return values[i];
    }
    return sharedNull();
}

double Json::numberOr(double fallback) const {
    switch (kind) {
        case Boolean:
            return number;
        case Number:
            return std::isfinite(number) ? number : fallback;
        case String: {
            const char* start = text.c_str();
            char* end = nullptr;
            const double read = std::strtod(start, &end);
            if (end == start || !std::isfinite(read)) return fallback;
            return read;
        }
        default:
            return fallback;
    }
}

const std::string& Json::textOrEmpty() const {
    return kind == String ? text : sharedEmptyText();
}

const std::vector<Json>& Json::itemsOrEmpty() const {
    return kind == Array ? items : sharedEmptyItems();
}

const std::vector<std::string>& Json::keysOrEmpty() const {
    return kind == Object ? keys : sharedEmptyKeys();
}

void Json::set(std::string_view key, Json value) {
    if (kind != Object) {
        // The key may point into what is about to be discarded.
        std::string ownKey(key);
        *this = Json(Object);
        keys.push_back(std::move(ownKey));
        values.push_back(std::move(value));
        return;
    }
    const std::size_t count = keys.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] == key) {
            values[i] = std::move(value);
            return;
        }
    }
    // The key may be a view into a key of this object: copy it before the
    // vector can move its elements.
    std::string ownKey(key);
    keys.push_back(std::move(ownKey));
    values.push_back(std::move(value));
}

void Json::push(Json value) {
    if (kind != Array) *this = Json(Array);
    items.push_back(std::move(value));
}

const Json& Json::sharedNull() {
    static const Json null;
    return null;
}

const std::string& Json::sharedEmptyText() {
    static const std::string empty;
    return empty;
}

const std::vector<Json>& Json::sharedEmptyItems() {
    static const std::vector<Json> empty;
    return empty;
}

const std::vector<std::string>& Json::sharedEmptyKeys() {
    static const std::vector<std::string> empty;
    return empty;
}

}  // namespace kst
