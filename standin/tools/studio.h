// The stand-in application's tools behind one JSON-in, JSON-out entry: the
// server hands every call message's tool, arguments and client to `call` and
// sends back what it returns. Deterministic: the same calls at the same
// times give the same answers.
#pragma once

#include <memory>
#include <string>

#include "json/json.h"
#include "model/studio_state.h"
#include "tools/answer.h"

namespace kst::standin {

class Studio {
public:
    // `appVersion` is reported by get_capabilities; `askUser` stands in for
    // the questions the user would answer on screen.
    Studio(std::string appVersion, AskUser askUser);

    // Carries out one tool call at `now` (seconds on a monotonic clock).
    // Unknown tools and refused calls give failure answers; nothing throws.
    ToolAnswer call(const std::string& tool, const Json& arguments, const Client& client,
                    double now);

    // How long a call is held before it is carried out: get_meters measures
    // over its windowMs. 0 for everything else.
    static double holdSeconds(const std::string& tool, const Json& arguments);

    StudioState& state() { return *state_; }

private:
    std::unique_ptr<StudioState> state_;
};

}  // namespace kst::standin
