// The fixed capabilities document that the local get_capabilities answer
// starts from.
#pragma once

#include <cstddef>
#include <string_view>

#include "wire/limits.h"

namespace kst {

// Only the request size is enforced by the program (its line limit); the
// other limits are the application's and are reported as they are. The plan
// limit equals the catalogue's maxItems of propose_patch's operations (a
// test ties the two).
inline constexpr char capabilitiesText[] =
    "{\"apiVersion\":1,"
    "\"features\":[\"inspect\",\"propose\",\"build\",\"revert\",\"operate\",\"ai_audio\"],"
    "\"limits\":{\"requestBytes\":262144,\"operationsPerPlan\":64,"
    "\"meterRequestsPerSecond\":5,\"planSeconds\":60}}";

// The digits after `name` (a member name with its quotes) and its colon in
// `text`, as a number; 0 when there are none.
constexpr std::size_t limitIn(std::string_view text, std::string_view name) {
    // Searched by hand: the library's search is not a constant expression
    // in every build (the sanitizers' among them).
    std::size_t at = 0;
    while (at + name.size() <= text.size() && text.substr(at, name.size()) != name) ++at;
    if (at + name.size() >= text.size()) return 0;
    std::size_t next = at + name.size() + 1;
    std::size_t value = 0;
    while (next < text.size() && text[next] >= '0' && text[next] <= '9') {
        value = value * 10 + static_cast<std::size_t>(text[next] - '0');
        ++next;
    }
    return value;
}

static_assert(limitIn(capabilitiesText, "\"requestBytes\"") == limits::maxLineBytes,
              "the published request limit is the line limit the program enforces");

}  // namespace kst
