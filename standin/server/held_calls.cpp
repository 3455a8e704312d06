#include "server/held_calls.h"

#include "server/bounds.h"

namespace kst::standin {

namespace {

std::size_t countedBytes(std::string_view line, const std::string& idText) {
    return line.size() + idText.size() + bounds::heldCallOverhead;
}

}  // namespace

void HeldCalls::hold(std::uint64_t connection, std::string idText, std::string_view line, double due) {
    const DueKey key{due, nextOrder_++};
    bytes_[connection] += countedBytes(line, idText);
    const IdIndex::iterator id = byId_.emplace(std::make_pair(connection, std::move(idText)), key);
    byDue_.emplace(key, Entry{connection, std::string(line), id});
}

HeldCalls::Entry HeldCalls::release(std::map<DueKey, Entry>::iterator call) {
    Entry entry = std::move(call->second);
    byDue_.erase(call);
    auto bytes = bytes_.find(entry.connection);
    bytes->second -= countedBytes(entry.line, entry.id->first.second);
    if (bytes->second == 0) bytes_.erase(bytes);
    byId_.erase(entry.id);
    return entry;
}

void HeldCalls::cancel(std::uint64_t connection, const std::string& idText) {
    auto [first, last] = byId_.equal_range(std::make_pair(connection, idText));
    while (first != last) {
        const DueKey key = first->second;
        ++first;
        release(byDue_.find(key));
    }
}

void HeldCalls::dropConnection(std::uint64_t connection) {
    auto it = byId_.lower_bound(std::make_pair(connection, std::string()));
    while (it != byId_.end() && it->first.first == connection) {
        const DueKey key = it->second;
        ++it;
        release(byDue_.find(key));
    }
}

std::vector<HeldCalls::Call> HeldCalls::takeDue(double now) {
    std::vector<Call> due;
    while (!byDue_.empty() && byDue_.begin()->first.first <= now) {
        const double when = byDue_.begin()->first.first;
        Entry entry = release(byDue_.begin());
        due.push_back(Call{entry.connection, std::move(entry.line), when});
    }
    return due;
}

double HeldCalls::nextDue() const { return byDue_.empty() ? 0 : byDue_.begin()->first.first; }

std::size_t HeldCalls::bytesOf(std::uint64_t connection) const {
    auto it = bytes_.find(connection);
    return it == bytes_.end() ? 0 : it->second;
}

}  // namespace kst::standin
