// The MCP request lines the end-to-end benchmark sends, each with its "\n".
#pragma once

#include <cstddef>
#include <string>

namespace kst::bench {

std::string initializeLine(long id);
std::string pingLine(long id);
std::string toolsListLine(long id);
// A get_graph call whose only argument is `projectId`: the bench peer reads
// it as the name of a prepared answer.
std::string graphCallLine(long id, const std::string& projectId);
// A get_graph call padded through its projectId to exactly `lineBytes`
// bytes, its "\n" included (for ids of the same digit count).
std::string paddedCallLine(long id, std::size_t lineBytes);

// `count` lines made by `line(id)` for ids first, first+1, ..., in one text.
template <typename MakeLine>
std::string linesBlock(long first, std::size_t count, MakeLine line) {
    std::string block;
    for (std::size_t i = 0; i < count; ++i) block += line(first + static_cast<long>(i));
    return block;
}

}  // namespace kst::bench
