/*
 * Turns a list position into a cursor such as "c50." plus eight hex digits of a hash over context
 * and position, and accepts it back only when the same hash comes out.
 */
#include "tools/cursor.h"

#include <cstdlib>

#include "model/device_types.h"

namespace kst::standin {

namespace {

std::string checkFor(std::size_t offset, std::string_view context) {
    std::string bytes(context);
    bytes += '#';
    bytes += std::to_string(offset);
    return hex16(fnv1a(bytes)).substr(0, 8);
}

}  // namespace

std::string makeCursor(std::size_t offset, std::string_view context) {
    return "c" + std::to_string(offset) + "." + checkFor(offset, context);
}

bool readCursor(const std::string& cursor, std::string_view context, std::size_t& offset) {
    // strtoull would skip spaces and take a sign, so the first character must be a digit.
    if (cursor.size() < 4 || cursor[0] != 'c' || cursor[1] < '0' || cursor[1] > '9') return false;
    char* end = nullptr;
    unsigned long long n = std::strtoull(cursor.c_str() + 1, &end, 10);
    if (*end != '.' || n > 1000000) return false;
    if (std::string(end + 1) != checkFor(static_cast<std::size_t>(n), context)) return false;
    offset = static_cast<std::size_t>(n);
    return true;
}

bool selectPage(std::size_t total, const std::string& cursor, std::size_t limit,
                std::string_view context, Page& page) {
    std::size_t begin = 0;
    if (!cursor.empty() && (!readCursor(cursor, context, begin) || begin > total)) return false;
    // An empty page would hand out its own start as the next cursor, and paging would not advance.
    if (limit == 0) limit = 1;
    page.begin = begin;
    // Subtracting avoids an overflow in begin + limit; with total 120, begin 100 and limit 50 the
    // page ends at 120.
    page.end = total - begin > limit ? begin + limit : total;
    page.nextCursor = page.end < total ? makeCursor(page.end, context) : std::string();
    return true;
}

}  // namespace kst::standin
