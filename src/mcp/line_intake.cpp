// The intake of one input line: trimming, the size limit, the encoding and
// JSON checks, the JSON-RPC 2.0 envelope and the id rules.
#include <cmath>
#include <string>

#include "mcp/envelope.h"
#include "mcp/error_codes.h"
#include "mcp/protocol.h"
#include "mcp/utf8.h"

namespace kst::mcp {

namespace {

// Trailing spaces and carriage returns only: a client may end its lines with
// "\r\n", and padding after the text means nothing. Everything else is the
// reader's to judge.
std::size_t trimmedLength(const char* text, std::size_t length) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\r')) --length;
    return length;
}

}  // namespace

bool isValidId(const Json& value) {
    if (value.kind() == Json::String) return true;
    return value.kind() == Json::Number && std::isfinite(value.number()) &&
           value.number() == std::floor(value.number());
}

void Protocol::rejectOversizedLine() {
    const std::string message =
        "A request may have at most " + std::to_string(maxLineBytes / 1024) + " KiB";
    sendError(Json(), invalidRequestCode, message, Json());
}

void Protocol::handleLine(const char* text, std::size_t length) {
    length = trimmedLength(text, length);
    if (length == 0) return;
    if (length > maxLineBytes) {
        rejectOversizedLine();
        return;
    }
    if (!isValidUtf8(text, length)) {
        sendError(Json(), parseErrorCode, "Parse error", Json());
        return;
    }
    // Only the envelope's members are built as values; the rest of the
    // line is read by the same grammar, so that it is refused as before.
    Envelope message;
    if (!readEnvelope(text, length, message)) {
        sendError(Json(), parseErrorCode, "Parse error", Json());
        return;
    }
    // A batch (an array) is refused here as a whole, with one reply.
    if (!message.isObject || message.jsonrpc.kind() != Json::String || message.jsonrpc.textOrEmpty() != "2.0") {
        sendError(Json(), invalidRequestCode, "Not a JSON-RPC 2.0 request", Json());
        return;
    }

    if (message.method.kind() == Json::String) {
        // A member "id" makes a request whatever its value, null included,
        // so that a bad id is answered rather than taken for a notification.
        if (message.hasId) {
            handleRequest(message.id, std::string(message.method.textOrEmpty()), message.params);
        } else if (message.method.textOrEmpty() == "notifications/cancelled") {
            cancelRunningCall(message.params);
        }
        // Every other notification (notifications/initialized among them)
        // needs nothing from the server.
        return;
    }

    // Without a method: a response from the client, which asked nothing of
    // us, is dropped; anything else is refused.
    if (message.result.kind() != Json::Null || message.error.kind() != Json::Null) return;
    sendError(isValidId(message.id) ? message.id : Json(), invalidRequestCode, "Not a JSON-RPC 2.0 request",
              Json());
}

void Protocol::handleRequest(const Json& id, const std::string& method, const Json& params) {
    if (!isValidId(id)) {
        sendError(Json(), invalidRequestCode, "The id must be a string or an integer", Json());
        return;
    }
    if (params.kind() != Json::Null && params.kind() != Json::Object) {
        sendError(id, invalidParamsCode, "params must be an object", Json());
        return;
    }
    // Ids are compared by their JSON texts: the numbers 1 and 1.0 are the
    // same id, the number 1 and the string "1" are not.
    if (!runningIdTexts.empty() && runningIdTexts.count(id.dump()) != 0) {
        sendError(id, invalidRequestCode, "A request with this id is still running", Json());
        return;
    }
    dispatchRequest(id, method, params);
}

}  // namespace kst::mcp
