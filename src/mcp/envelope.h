// Envelope: the members of a request line that the intake looks at, read
// from the text without building the whole message as a tree of values.
#pragma once

#include <cstddef>

#include "json/json.h"

namespace kst::mcp {

// Each value is what the message's `get` would give for that name: the first
// member so named, or Null when there is none. Every other member is read
// (the whole line must be one JSON text) and passed over.
struct Envelope {
    bool isObject = false;  // the text is an object, not another kind of value
    bool hasId = false;     // it has a member "id", whatever its value
    Json jsonrpc;
    Json id;
    Json method;
    Json params;
    Json result;
    Json error;
};

// Reads one JSON text of `length` bytes into `envelope`, which must be
// fresh; false when the text is not one JSON text (by the same rules as
// Json::parse).
bool readEnvelope(const char* text, std::size_t length, Envelope& envelope);

}  // namespace kst::mcp
