#include "registration/quoting.h"

#include <cstdio>

namespace kst::registration {

namespace {

// The code point that starts at `text[at]`, and in `length` its length in
// bytes; nothing when the bytes there are not a well-formed sequence.
std::optional<char32_t> codePointAt(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // The continuation bytes the lead takes, and the range of the first one
    // (the others are 80-BF), as the well-formed sequences allow.
    std::size_t continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return std::nullopt;
    }
    if (text.size() - at <= continuations) return std::nullopt;
    for (std::size_t i = 1; i <= continuations; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return std::nullopt;
        point = (point << 6) | (next & 0x3F);
    }
    length = continuations + 1;
    return point;
}

bool needsEscape(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
           point == 0xFFFE || point == 0xFFFF;
}

}  // namespace

bool isWellFormedUtf8(std::string_view text) {
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        if (!codePointAt(text, at, length)) return false;
    }
    return true;
}

std::optional<std::string> quotedScalar(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const std::optional<char32_t> point = codePointAt(text, at, length);
        if (!point) return std::nullopt;
        if (*point == '"' || *point == '\\') {
            out += '\\';
            out += static_cast<char>(*point);
        } else if (needsEscape(*point)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(*point));
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
    }
    out += '"';
    return out;
}

std::string shellWord(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace kst::registration
