// Reading a call's arguments. The helper has checked them against the tool's
// input schema already, but anything on this socket is read defensively: a
// member of the wrong kind is an INVALID_ARGUMENT answer, never a guess.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"
#include "tools/answer.h"

namespace kst::standin {

class Arguments {
public:
    // `arguments` must outlive this reader.
    explicit Arguments(const Json& arguments);

    // Present and not null.
    bool has(std::string_view key) const;
    // The member's value; the fallback when absent. A member of another kind
    // records an error and gives the fallback too.
    std::string text(std::string_view key, std::string fallback = "");
    double number(std::string_view key, double fallback);
    // Integral numbers only (and within +-2^53).
    double integer(std::string_view key, double fallback);
    // An integer within [minimum, maximum].
    double integerIn(std::string_view key, double minimum, double maximum, double fallback);
    bool boolean(std::string_view key, bool fallback);
    // An array member; the shared empty Array kind check is the caller's.
    const Json& array(std::string_view key);

    bool ok() const { return error_.empty(); }
    // INVALID_ARGUMENT with the first problem found.
    ToolAnswer error() const;

private:
    const Json& member(std::string_view key, Json::Kind kind, const char* kindName);

    const Json& arguments_;
    std::string error_;
};

}  // namespace kst::standin
