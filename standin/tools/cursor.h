// Opaque page cursors. A cursor names a position in one particular listing
// (its context: the tool and the filters), so a cursor taken from another
// listing, or a changed filter, is refused instead of silently skipping items.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kst::standin {

std::string makeCursor(std::size_t offset, std::string_view context);

// False when `cursor` was not made by makeCursor for this context.
bool readCursor(const std::string& cursor, std::string_view context, std::size_t& offset);

struct Page {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string nextCursor;  // empty on the last page
};

// The items [begin, end) of `total` that `cursor` (empty: from the start) and
// `limit` select. False for a cursor that does not belong to this listing or
// points past its end.
bool selectPage(std::size_t total, const std::string& cursor, std::size_t limit,
                std::string_view context, Page& page);

}  // namespace kst::standin
