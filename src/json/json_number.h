// Numbers both ways: a JSON number's text read as the C library's strtod
// reads it, and a double written as the writer's canonical number text.
#pragma once

#include <cstddef>

namespace kst {

class TextOutput;

// Reads the `length` bytes at `run` as one decimal number, exactly as strtod
// would read a NUL-terminated copy of them. Gives true and stores the value
// in `out` only when strtod would consume every byte of the run; numbers too
// large for a double become an infinity, too small ones zero or a subnormal.
bool readDecimalRun(const char* run, std::size_t length, double& out);

namespace number_detail {

// Plain decimals with at most 15 significant digits and at most 22 digits
// after the point, and no exponent, are read without strtod: the digits form
// an integer m below 2^53 and 10^k is exact for k <= 22, so m / 10^k is one
// correctly rounded division, the very double strtod gives.
constexpr int maxExactDigits = 15;
constexpr int maxExactPowerOfTen = 22;

inline constexpr double exactPowersOfTen[maxExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

}  // namespace number_detail

// Reads the plain decimal that starts at `begin`: an optional minus sign,
// then digits with at most one point among them. Stops at `limit` or at the
// first byte that is neither a digit nor the first point, and gives where it
// stopped, with the value strtod gives for the bytes before it in `out`.
// Gives null, leaving `out` alone, when there is no digit or the digits go
// beyond what is read exactly; strtod's reading is then the one to ask.
// Inline: the reader calls it for every number it meets.
inline const char* readPlainDecimalPrefix(const char* begin, const char* limit, double& out) {
    using namespace number_detail;
    const char* p = begin;
    const bool negative = p != limit && *p == '-';
    if (negative) ++p;
    long long mantissa = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool point = false;
    for (; p != limit; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - '0';
        if (digit <= 9) {
            // Leading zeros are not significant and cost nothing.
            if (mantissa != 0 || digit != 0) ++digits;
            mantissa = mantissa * 10 + digit;
            if (point) ++fractionDigits;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
        if (digits > maxExactDigits || fractionDigits > maxExactPowerOfTen) return nullptr;
    }
    // At least one digit: a lone sign or point is for strtod to refuse.
    const std::ptrdiff_t signAndPoint = (negative ? 1 : 0) + (point ? 1 : 0);
    if (p - begin == signAndPoint) return nullptr;
    double magnitude = static_cast<double>(mantissa);
    if (fractionDigits != 0) magnitude /= exactPowersOfTen[fractionDigits];
    // "-0" is a negative zero, as strtod reads it.
    out = negative ? -magnitude : magnitude;
    return p;
}

// Integral values of at most this many digits (below 10 to this power) are
// written as plain integers, as "%lld" writes them.
constexpr int plainIntegerDigits = 15;
static_assert(plainIntegerDigits <= number_detail::maxExactPowerOfTen);

// Whether the number text from `begin` to `end` (a run the reader took
// whole) is byte for byte what the writer writes for the value it reads as,
// decided from the text alone: true for a plain integer of at most
// plainIntegerDigits digits, and for a plain decimal of at most
// maxExactDigits significant digits that ends in a digit other than 0 and
// needs no exponent; false for every other text, whether or not it is
// written so, which only the writer can then tell.
bool isNumberTextAsWritten(const char* begin, const char* end);

// Room for any number text: "-1.2345678901234567e-308" and a margin.
constexpr std::size_t maxNumberTextLength = 40;

// The number text of `x`, as appendNumberText (json.h) documents it; it asks
// `out` for maxNumberTextLength bytes of room.
void writeNumberText(double x, TextOutput& out);

}  // namespace kst
