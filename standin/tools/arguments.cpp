/*
 * Reads typed members from a call's argument object and remembers the first problem in error_
 * instead of stopping. The typed readers go through member(), which hands back null for a wrong
 * kind, so the scalar ones fall back and carry on. A caller can read all it needs, but must test
 * ok() before it uses the values.
 */
#include "tools/arguments.h"

#include <cmath>

namespace kst::standin {

Arguments::Arguments(const Json& arguments) : arguments_(arguments) {
    if (arguments.kind() != Json::Object) error_ = "arguments must be an object";
}

bool Arguments::has(std::string_view key) const {
    return arguments_.get(key).kind() != Json::Null;
}

const Json& Arguments::member(std::string_view key, Json::Kind kind, const char* kindName) {
    const Json& v = arguments_.get(key);
    // Null passes without an error, so absence is allowed here; a caller that requires the member
    // must ask has().
    if (v.kind() == Json::Null || v.kind() == kind) return v;
    if (error_.empty()) error_ = "arguments." + std::string(key) + " must be " + kindName;
    return Json::sharedNull();
}

std::string Arguments::text(std::string_view key, std::string fallback) {
    const Json& v = member(key, Json::String, "a string");
    return v.kind() == Json::String ? std::string(v.textOrEmpty()) : fallback;
}

double Arguments::number(std::string_view key, double fallback) {
    const Json& v = member(key, Json::Number, "a number");
    return v.kind() == Json::Number ? v.number() : fallback;
}

double Arguments::integer(std::string_view key, double fallback) {
    const Json& v = member(key, Json::Number, "an integer");
    if (v.kind() != Json::Number) return fallback;
    // Above 2^53 doubles skip integers, so the value may not be the one that was sent; 2.5 fails
    // the floor test.
    if (std::floor(v.number()) != v.number() || std::fabs(v.number()) > 9007199254740992.0) {
        if (error_.empty()) error_ = "arguments." + std::string(key) + " must be an integer";
        return fallback;
    }
    return v.number();
}

double Arguments::integerIn(std::string_view key, double minimum, double maximum, double fallback) {
    double v = integer(key, fallback);
    // A value that was not sent is not held to the range, so the fallback may lie outside it. An
    // earlier error is kept.
    if (has(key) && ok() && (v < minimum || v > maximum)) {
        error_ = "arguments." + std::string(key) + " must be from " + std::to_string(static_cast<long long>(minimum)) +
                 " to " + std::to_string(static_cast<long long>(maximum));
        return fallback;
    }
    return v;
}

bool Arguments::boolean(std::string_view key, bool fallback) {
    const Json& v = member(key, Json::Boolean, "a boolean");
    return v.kind() == Json::Boolean ? v.number() != 0 : fallback;
}

const Json& Arguments::array(std::string_view key) {
    return member(key, Json::Array, "an array");
}

ToolAnswer Arguments::error() const {
    return failure("INVALID_ARGUMENT", error_);
}

}  // namespace kst::standin
