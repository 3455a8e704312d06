// RunningCalls: the tool calls accepted and neither answered nor cancelled,
// found by call number (for the answers) and by request id (for the
// duplicate check and the cancellation). Both indexes live here and change
// only together, so that no two running calls ever share an id and no index
// names a call that has ended.
//
// Each id is held once, as its JSON text (its dump: the numbers 1 and 1.0 are
// one id, the number 1 and the string "1" are two). Both the number of
// running calls and the texts of their ids together are bounded: a client
// that keeps calls running without end, or keeps a thousand calls with ids
// as long as a line, would otherwise hold the helper's memory by its calls
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "wire/limits.h"

namespace kst::mcp {

class RunningCalls {
public:
    struct Call {
        std::string idText;  // the request id's dump
        bool perRequest;     // its reply carries the per-request extras
    };

    RunningCalls() = default;
    // The id index views the entries' own texts.
    RunningCalls(const RunningCalls&) = delete;
    RunningCalls& operator=(const RunningCalls&) = delete;

    // Whether a running call holds that id text.
    bool holdsId(std::string_view idText) const {
        return !byIdText_.empty() && byIdText_.find(idText) != byIdText_.end();
    }
    // Whether one more call stays within limits::runningCallsMax.
    bool hasRoomForAnother() const { return byNumber_.size() < limits::runningCallsMax; }
    // Whether another call with an id text of that length stays within
    // limits::runningIdMaxBytes.
    bool hasRoomFor(std::size_t idTextBytes) const { return idTextBytes <= limits::runningIdMaxBytes - idBytes_; }

    // Records a call under a number and an id text that no running call
    // holds, and that hasRoomForAnother and hasRoomFor allowed.
    void start(std::int64_t callId, std::string idText, bool perRequest);
    // The running call of that number, or nullptr.
    const Call* find(std::int64_t callId) const;
    // The number of the call that holds the id text, or 0 (no call has that
    // number) when none does.
    std::int64_t callIdOf(std::string_view idText) const;
    // Ends the call of that number and gives its entry in `ended`; false,
    // with `ended` untouched, when it is not running.
    bool finish(std::int64_t callId, Call& ended);

    bool empty() const { return byNumber_.empty(); }

private:
    std::map<std::int64_t, Call> byNumber_;
    // Its keys view the id texts held in byNumber_, whose entries never move
    // while they stand.
    std::unordered_map<std::string_view, std::int64_t> byIdText_;
    std::size_t idBytes_ = 0;
};

}  // namespace kst::mcp
