// A Studio driven the way the server drives it: tool name, arguments as JSON
// text, one client, and a clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "tools/studio.h"

namespace kst::standin::testing {

inline Json parseJson(const std::string& text) {
    bool ok = false;
    Json value = Json::parse(text.data(), text.size(), &ok);
    EXPECT_TRUE(ok) << "not JSON: " << text;
    return value;
}

class StudioSession {
public:
    StudioSession()
        : studio("9.8.7", [this](Consent consent, const std::string&) {
              ++questions;
              if (consent == Consent::Pairing) return approvePairing;
              return approveAll;
          }) {}

    Json call(const std::string& tool, const std::string& arguments = "{}") {
        return studio.call(tool, parseJson(arguments), client, now).answer;
    }

    // The error code of an answer, or "" for a success.
    static std::string code(const Json& answer) {
        return std::string(answer.get("error").get("code").textOrEmpty());
    }

    double revision() { return studio.state().project.revision; }

    Studio studio;
    Client client{"test-client", "1.0"};
    double now = 1000;
    bool approvePairing = true;
    bool approveAll = true;
    int questions = 0;
};

}  // namespace kst::standin::testing
