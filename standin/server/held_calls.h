// HeldCalls: the calls the server carries out later (get_meters measuring
// over its window), found by connection and call id for a cancel and kept in
// order of the time they fall due for the loop. A cancel, a pass of the loop
// and the end of a connection each touch only the calls they concern, so
// thousands of held calls cost each step a logarithm, not a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kst::standin {

class HeldCalls {
public:
    struct Call {
        std::uint64_t connection = 0;
        std::string line;  // the call message as it came; read again when due
        double due = 0;
    };

    // Holds the call message `line` of `connection`, whose call id has the
    // JSON text `idText`, until `due`.
    void hold(std::uint64_t connection, std::string idText, std::string_view line, double due);
    // Withdraws every held call of `connection` whose id has the text `idText`.
    void cancel(std::uint64_t connection, const std::string& idText);
    // Withdraws every held call of `connection`.
    void dropConnection(std::uint64_t connection);
    // Takes out the calls due by `now`: earliest first, and in the order they
    // were held when due at the same time.
    std::vector<Call> takeDue(double now);

    // When the next call falls due; 0 when none is held.
    double nextDue() const;
    bool empty() const { return byDue_.empty(); }
    // What the calls held for `connection` count towards the server's bound.
    std::size_t bytesOf(std::uint64_t connection) const;

private:
    using DueKey = std::pair<double, std::uint64_t>;                 // due time, order held
    using IdIndex = std::multimap<std::pair<std::uint64_t, std::string>, DueKey>;  // connection, id text
    struct Entry {
        std::uint64_t connection = 0;
        std::string line;
        IdIndex::iterator id;
    };

    // Takes `call` out of every index.
    Entry release(std::map<DueKey, Entry>::iterator call);

    std::map<DueKey, Entry> byDue_;
    IdIndex byId_;
    std::map<std::uint64_t, std::size_t> bytes_;
    std::uint64_t nextOrder_ = 0;
};

}  // namespace kst::standin
