#include "mcp/running_calls.h"

#include <utility>

namespace kst::mcp {

void RunningCalls::start(std::int64_t callId, std::string idText, bool perRequest) {
    // Held for the call's life: a dump's text comes with a writer's room
    // (a few hundred bytes), which a short id, kept so for each of many
    // running calls, would multiply.
    idText.shrink_to_fit();
    idBytes_ += idText.size();
    const auto entry = byNumber_.emplace(callId, Call{std::move(idText), perRequest}).first;
    byIdText_.emplace(entry->second.idText, callId);
}

const RunningCalls::Call* RunningCalls::find(std::int64_t callId) const {
    const auto entry = byNumber_.find(callId);
    return entry == byNumber_.end() ? nullptr : &entry->second;
}

std::int64_t RunningCalls::callIdOf(std::string_view idText) const {
    if (byIdText_.empty()) return 0;
    const auto indexed = byIdText_.find(idText);
    return indexed == byIdText_.end() ? 0 : indexed->second;
}

bool RunningCalls::finish(std::int64_t callId, Call& ended) {
    const auto entry = byNumber_.find(callId);
    if (entry == byNumber_.end()) return false;
    // The view goes first: it points into the entry.
    byIdText_.erase(entry->second.idText);
    idBytes_ -= entry->second.idText.size();
    ended = std::move(entry->second);
    byNumber_.erase(entry);
    return true;
}

}  // namespace kst::mcp
