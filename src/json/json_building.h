// JsonBuilding: what the reader needs of a value's representation to build
// containers from values it already holds, without copying or moving them
// one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "json/json.h"
#include "json/json_string_escape.h"

namespace kst {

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

}  // namespace kst
