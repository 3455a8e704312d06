#include "report.h"

#include <cstdio>

namespace kst::bench {

namespace {

std::string formatted(double value, int digits) {
    if (value < 0) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string ratioText(const ResultRow& row) {
    if (row.helper < 0 || row.floor <= 0) return "-";
    return formatted(row.helper / row.floor, 2);
}

const char* metText(int met) { return met < 0 ? "-" : met ? "yes" : "NO"; }

}  // namespace

void Report::printTable() const {
    std::printf("%-34s %12s %12s %13s %14s %4s\n", "measurement", "helper", "floor", "helper/floor", "goal", "met");
    for (const ResultRow& row : rows_) {
        std::printf("%-34s %12s %12s %13s %14s %4s\n", row.name.c_str(), formatted(row.helper, row.digits).c_str(),
                    formatted(row.floor, row.digits).c_str(), ratioText(row).c_str(),
                    row.goal.empty() ? "-" : row.goal.c_str(), metText(row.met));
    }
    for (const std::string& text : notes_) std::printf("note: %s\n", text.c_str());
    std::fflush(stdout);
}

void Report::printRatioLines() const {
    for (const ResultRow& row : rows_) {
        const std::string name = "e2e/" + row.name;
        if (row.helper >= 0) std::printf("RATIO %s helper %s\n", name.c_str(), formatted(row.helper, row.digits).c_str());
        if (row.floor >= 0) std::printf("RATIO %s floor %s\n", name.c_str(), formatted(row.floor, row.digits).c_str());
        if (row.helper >= 0 && row.floor > 0) std::printf("RATIO %s helper/floor %s\n", name.c_str(), ratioText(row).c_str());
        if (!row.goal.empty()) std::printf("RATIO %s goal %s\n", name.c_str(), row.goal.c_str());
        if (row.met >= 0) std::printf("RATIO %s met %s\n", name.c_str(), metText(row.met));
    }
    std::fflush(stdout);
}

}  // namespace kst::bench
