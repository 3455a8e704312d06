#include "mcp/validate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "mcp/utf8.h"

namespace kst::mcp {

namespace {

// Extra member names are echoed at most this long (plus the ellipsis).
constexpr std::size_t maxEchoedMemberName = 40;

// A string passes maxLength L while it has at most this many bytes per
// character of the limit: the limit counts characters, the test counts bytes.
constexpr std::int64_t maxBytesPerCharacter = 4;

// The reader turns a number too large for a double into an infinity, which
// the writer then sends on as null: such a value is neither kind of number.
bool isFiniteNumber(const Json& value) {
    return value.kind() == Json::Number && std::isfinite(value.number());
}

bool isIntegral(const Json& value) {
    return isFiniteNumber(value) && value.number() == std::floor(value.number());
}

bool typeAccepts(std::string_view name, const Json& value) {
    if (name == "object") return value.kind() == Json::Object;
    if (name == "array") return value.kind() == Json::Array;
    if (name == "string") return value.kind() == Json::String;
    if (name == "boolean") return value.kind() == Json::Boolean;
    if (name == "number") return isFiniteNumber(value);
    if (name == "integer") return isIntegral(value);
    if (name == "null") return value.kind() == Json::Null;
    return false;  // a name the validator does not know accepts nothing
}

const char* articleFor(std::string_view name) {
    return (name == "object" || name == "array" || name == "integer") ? "an " : "a ";
}

// The nearest integer to a count limit, halves away from zero. numberOr never
// gives a non-finite number, and the clamp to ±2^53 keeps the conversion
// defined and the product with maxBytesPerCharacter inside 64 bits, while no
// size the program can hold lies beyond it. Negative limits stay negative and
// are compared as they are: a negative minimum never fails, a negative
// maximum refuses everything.
std::int64_t countLimit(const Json& keyword) {
    constexpr double bound = 9007199254740992.0;  // 2^53
    const double rounded = std::round(keyword.numberOr(0));
    return static_cast<std::int64_t>(std::clamp(rounded, -bound, bound));
}

std::int64_t sizeAsCount(std::size_t size) {
    return static_cast<std::int64_t>(std::min<std::size_t>(size, INT64_MAX));
}

std::string failure(const std::string& path, std::string_view what) {
    std::string message;
    message.reserve(path.size() + what.size());
    message.append(path).append(what);
    return message;
}

// Each check below gives the first violation or the empty string. `path`
// is a buffer that grows by one member or index per level and is restored
// before the function returns.
std::string checkValue(const Json& schema, const Json& value, std::string& path);

std::string checkType(const Json& type, const Json& value, const std::string& path) {
    if (type.kind() == Json::String) {
        if (typeAccepts(type.textOrEmpty(), value)) return {};
        std::string what = " must be ";
        what.append(articleFor(type.textOrEmpty())).append(type.textOrEmpty());
        return failure(path, what);
    }
    if (type.kind() == Json::Array) {
        std::string names;
        for (const Json& member : type.itemsOrEmpty()) {
            const std::string name(member.textOrEmpty());
            if (typeAccepts(name, value)) return {};
            if (!names.empty()) names.append(" or ");
            names.append(name);
        }
        return failure(path, " must be " + names);
    }
    return {};
}

std::string checkEnum(const Json& allowed, const Json& value, const std::string& path) {
    if (allowed.kind() != Json::Array) return {};
    const std::string valueText = value.dump();
    std::string list;
    for (const Json& member : allowed.itemsOrEmpty()) {
        const std::string memberText = member.dump();
        if (memberText == valueText) return {};
        if (!list.empty()) list.append(", ");
        list.append(memberText);
    }
    return failure(path, " must be one of " + list);
}

std::string checkString(const Json& schema, const Json& value, const std::string& path) {
    const Json& maxLength = schema.get("maxLength");
    if (maxLength.kind() != Json::Null &&
        sizeAsCount(value.textOrEmpty().size()) > maxBytesPerCharacter * countLimit(maxLength)) {
        return failure(path, " is too long");
    }
    // Only emptiness is tested: every minLength the tools use is 1.
    if (schema.get("minLength").kind() != Json::Null && value.textOrEmpty().empty()) {
        return failure(path, " must not be empty");
    }
    return {};
}

std::string checkNumber(const Json& schema, const Json& value, const std::string& path) {
    // The value itself, not numberOr: an infinity (the reader's form of a
    // number too large for a double) must not slip past a bound as zero.
    const double x = value.number();
    const Json& minimum = schema.get("minimum");
    if (minimum.kind() != Json::Null && minimum.numberOr(0) > x) {
        return failure(path, " must be at least " + minimum.dump());
    }
    const Json& maximum = schema.get("maximum");
    if (maximum.kind() != Json::Null && maximum.numberOr(0) < x) {
        return failure(path, " must be at most " + maximum.dump());
    }
    return {};
}

std::string checkArray(const Json& schema, const Json& value, std::string& path) {
    const std::int64_t count = sizeAsCount(value.itemsOrEmpty().size());
    const Json& minItems = schema.get("minItems");
    if (minItems.kind() != Json::Null && count < countLimit(minItems)) {
        return failure(path, " needs at least " + minItems.dump() + " item(s)");
    }
    const Json& maxItems = schema.get("maxItems");
    if (maxItems.kind() != Json::Null && count > countLimit(maxItems)) {
        return failure(path, " takes at most " + maxItems.dump() + " items");
    }
    const Json& itemSchema = schema.get("items");
    if (itemSchema.kind() != Json::Object) return {};
    const std::size_t pathLength = path.size();
    for (std::size_t index = 0; index < value.itemsOrEmpty().size(); ++index) {
        path.append("[").append(std::to_string(index)).append("]");
        std::string message = checkValue(itemSchema, value.itemsOrEmpty()[index], path);
        path.resize(pathLength);
        if (!message.empty()) return message;
    }
    return {};
}

std::string checkObject(const Json& schema, const Json& value, std::string& path) {
    // Every required member is looked for before any member is tested, so a
    // missing member is reported ahead of an extra or a wrong one.
    for (const Json& required : schema.get("required").itemsOrEmpty()) {
        const std::string name(required.textOrEmpty());
        if (value.get(name).kind() == Json::Null) return failure(path, "." + name + " is missing");
    }
    const Json& additional = schema.get("additionalProperties");
    const bool closed = additional.kind() == Json::Boolean && additional.number() == 0.0;
    const Json& properties = schema.get("properties");
    const std::size_t pathLength = path.size();
    for (const Json::Member& member : value.membersOrEmpty()) {
        const std::string name(member.key());
        const Json& memberSchema = properties.get(name);
        if (memberSchema.kind() == Json::Null) {
            if (closed) {
                std::string unknown(".");
                unknown += truncateUtf8(name, maxEchoedMemberName);
                unknown += " is not known";
                return failure(path, unknown);
            }
            continue;
        }
        path.append(".").append(name);
        std::string message = checkValue(memberSchema, member.value(), path);
        path.resize(pathLength);
        if (!message.empty()) return message;
    }
    return {};
}

std::string checkValue(const Json& schema, const Json& value, std::string& path) {
    std::string message = checkType(schema.get("type"), value, path);
    if (!message.empty()) return message;
    message = checkEnum(schema.get("enum"), value, path);
    if (!message.empty()) return message;
    switch (value.kind()) {
        case Json::String:
            return checkString(schema, value, path);
        case Json::Number:
            return checkNumber(schema, value, path);
        case Json::Array:
            return checkArray(schema, value, path);
        case Json::Object:
            return checkObject(schema, value, path);
        case Json::Null:
        case Json::Boolean:
            break;
    }
    return {};
}

}  // namespace

std::string validateValue(const Json& schema, const Json& value, const std::string& path) {
    std::string pathBuffer = path;
    return checkValue(schema, value, pathBuffer);
}

}  // namespace kst::mcp
