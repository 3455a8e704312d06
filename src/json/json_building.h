// JsonBuilding: what the reader needs of a value's representation to build
// containers from values it already holds, without copying or moving them
// one by one.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "json/json.h"

namespace kst {

class JsonBuilding {
public:
    // A value is taken over by copying its bytes: it keeps no pointer to
    // itself. The source's bytes must then be forgotten, not destroyed.
    static void relocate(const Json* from, std::size_t count, void* to) {
        if (count != 0) std::memcpy(to, static_cast<const void*>(from), count * sizeof(Json));
    }

    // Makes a String of the `size` bytes in the raw room at `at`.
    static void text(const char* bytes, std::size_t size, void* at) {
        Json* value = new (at) Json();
        value->setText(bytes, size);
    }

    // An Array of the `count` values at `from`, taken over by relocate.
    static Json array(Json* from, std::size_t count) { return container(Json::Array, from, count, count); }

    // An Object of the `count` members laid out at `from` as name, value,
    // name, value..., taken over by relocate.
    static Json object(Json* from, std::size_t count) { return container(Json::Object, from, 2 * count, count); }

private:
    static Json container(Json::Kind kind, Json* from, std::size_t values, std::size_t count);
};

static_assert(sizeof(Json::Member) == 2 * sizeof(Json), "a member is laid out as its name, then its value");

}  // namespace kst
