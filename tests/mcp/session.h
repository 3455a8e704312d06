// A protocol object wired to recording sinks, for driving it line by line
// the way the main loop does and comparing every byte it writes: the reply
// pieces are joined and cut into lines at their line feeds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "json/json.h"
#include "mcp/protocol.h"

namespace kst::mcp::testing {

struct RecordedCall {
    std::int64_t callId;
    std::string tool;
    std::string arguments;  // dumped
    Protocol::Client client;
    bool outcomeUnknownWhenLost;
};

class Session {
public:
    explicit Session(std::string serverVersion = "3.2.1");
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Hands one line to handleLine and returns the lines written meanwhile.
    std::vector<std::string> send(const std::string& line);
    // The same for several lines, in order; all the lines written.
    std::vector<std::string> sendAll(const std::vector<std::string>& lines);
    // Completes a running call and returns the lines written meanwhile.
    std::vector<std::string> complete(std::int64_t callId, const Json& answer,
                                      const std::string& text = "");

    std::vector<std::string> written;
    std::vector<RecordedCall> calls;
    std::vector<std::int64_t> cancels;
    // Runs inside onToolCall after the call is recorded, when set.
    std::function<void(const RecordedCall&)> whenCalled;
    // Every piece as it came, when `keepPieces` is set.
    bool keepPieces = false;
    std::vector<std::string> pieces;
    Protocol protocol;

private:
    // Takes what comes back from the protocol and cuts the lines written
    // since `before`; a reply left without its line feed fails the test.
    std::vector<std::string> linesSince(std::size_t before);
    void takePiece(const char* bytes, std::size_t size);

    std::string open_;  // the reply under way, up to its line feed
};

// Input lines used throughout.
std::string initializeLine(const std::string& id = "0");
// The _meta member (without braces) of a per-request message naming the
// per-request version and empty client capabilities.
std::string perRequestMeta(const std::string& extra = "");
std::string toolCallLine(const std::string& id, const std::string& tool,
                         const std::string& arguments, bool perRequest = false);
// A request, or a notification, with `params` (a JSON text) when not empty.
std::string requestLine(const std::string& id, const std::string& method,
                        const std::string& params = "");
std::string notificationLine(const std::string& method, const std::string& params = "");

// A JSON text read back; a text that does not read fails the test.
Json parsed(const std::string& text);
// The catalogue as tools/list writes it: its text without the line breaks.
std::string catalogueOnOneLine();

// Expected output lines, written out by hand rather than through kst::Json.
std::string errorLine(const std::string& id, int code, const std::string& message);
std::string errorLine(const std::string& id, int code, const std::string& message,
                      const std::string& data);
std::string resultLine(const std::string& id, const std::string& result);
// The per-request extras as they follow a result's own members.
std::string perRequestExtras(const std::string& version = "3.2.1");
// The tool result for `answer` (a JSON text) with the result text already
// escaped as JSON string content.
std::string toolResultLine(const std::string& id, const std::string& escapedText,
                           const std::string& answer, bool isError, bool perRequest = false);

// The dumped text of a JSON text (for expected values that are easier to
// write loosely).
std::string canonical(const std::string& jsonText);

}  // namespace kst::mcp::testing
