// The end-to-end benchmark's results: one row per measurement, printed as a
// readable table and as "RATIO <row> <column> <value>" lines for
// bench/run-all's summary.
#pragma once

#include <string>
#include <vector>

namespace kst::bench {

struct ResultRow {
    std::string name;        // no blanks: it becomes a word of a RATIO line
    double helper = -1;      // below 0: not measured
    double floor = -1;       // below 0: no floor value
    int digits = 1;          // decimals of the two values
    std::string goal;        // no blanks; empty when the row has none
    int met = -1;            // 1 goal met, 0 missed, -1 no goal
};

class Report {
public:
    void add(ResultRow row) { rows_.push_back(std::move(row)); }
    void note(const std::string& text) { notes_.push_back(text); }

    void printTable() const;
    void printRatioLines() const;

private:
    std::vector<ResultRow> rows_;
    std::vector<std::string> notes_;
};

}  // namespace kst::bench
