// The canonical number text of the writer.
//
// Integral values below 1e15 are written as "%lld" would; all others as the
// first of "%.*g" at precisions 6, 9, 12, 15 and 17 that reads back exactly.
// std::to_chars with a precision is defined as printf's %.*g in the C
// locale, and the read-back uses the same conversion as the reader. Where
// std::to_chars on a double is unavailable, snprintf prints each rung: the
// same bytes, more slowly.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "json/json_decimal.h"
#include "json/json_number_conversions.h"
#include "json/json_text_writers.h"

namespace kst {

namespace {

// Integral values below this magnitude are written as plain integers.
constexpr double plainIntegerLimit = 1e15;

// Tried in order; at 17 significant digits every double reads back exactly.
constexpr int precisionLadder[] = {6, 9, 12, 15, 17};
constexpr int lastPrecision = 17;

bool readsBackTo(const char* text, const char* end, double x) {
    double back = 0.0;
    return readDecimalRun(text, static_cast<std::size_t>(end - text), back) && back == x;
}

#if KST_JSON_HAS_TO_CHARS_DOUBLE
// The shortest digits that read back to a double, and where the point goes.
struct ShortestDigits {
    bool negative = false;
    char digits[20] = {};  // no trailing zeros
    int count = 0;
    int exponent = 0;  // of the first digit: x = d.ddd * 10^exponent
};

ShortestDigits shortestDigits(double x) {
    char text[maxNumberTextLength];
    const char* end = std::to_chars(text, text + maxNumberTextLength, x, std::chars_format::scientific).ptr;
    ShortestDigits shortest;
    const char* p = text;
    if (*p == '-') {
        shortest.negative = true;
        ++p;
    }
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') shortest.digits[shortest.count++] = *p;
    }
    // The exponent: 'e', a sign, two or three digits.
    ++p;
    const bool negativeExponent = *p == '-';
    for (++p; p != end; ++p) shortest.exponent = shortest.exponent * 10 + (*p - '0');
    if (negativeExponent) shortest.exponent = -shortest.exponent;
    return shortest;
}

char* writeDigits(const char* digits, int count, char* at) {
    for (int i = 0; i < count; ++i) *at++ = digits[i];
    return at;
}

// Writes what "%.*g" at `precision` gives when x rounded to that precision
// has the shortest digits: the digits, padded to the precision, then the
// trailing zeros dropped again, in the exponent form when the exponent is
// below -4 or at least the precision, else in plain positional form.
char* writeLikePrintfG(const ShortestDigits& shortest, int precision, char* at) {
    if (shortest.negative) *at++ = '-';
    const int exponent = shortest.exponent;
    const int count = shortest.count;
    const char* digits = shortest.digits;
    if (exponent < -4 || exponent >= precision) {
        *at++ = digits[0];
        if (count > 1) {
            *at++ = '.';
            at = writeDigits(digits + 1, count - 1, at);
        }
        *at++ = 'e';
        *at++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
        *at++ = static_cast<char>('0' + magnitude / 10 % 10);
        *at++ = static_cast<char>('0' + magnitude % 10);
        return at;
    }
    if (exponent < 0) {
        *at++ = '0';
        *at++ = '.';
        for (int i = -1; i > exponent; --i) *at++ = '0';
        return writeDigits(digits, count, at);
    }
    const int integerDigits = exponent + 1;
    if (count <= integerDigits) {
        at = writeDigits(digits, count, at);
        for (int i = count; i < integerDigits; ++i) *at++ = '0';
        return at;
    }
    at = writeDigits(digits, integerDigits, at);
    *at++ = '.';
    return writeDigits(digits + integerDigits, count - integerDigits, at);
}
#endif

// Writes the number text of x at `at` and gives its end.
char* formatNumber(double x, char* at) {
    char* const limit = at + maxNumberTextLength;
    if (!std::isfinite(x)) {
        for (char c : {'n', 'u', 'l', 'l'}) *at++ = c;
        return at;
    }
    if (x == std::floor(x) && std::fabs(x) < plainIntegerLimit) {
        // The conversion makes a negative zero 0.
        return std::to_chars(at, limit, static_cast<long long>(x)).ptr;
    }
#if KST_JSON_HAS_TO_CHARS_DOUBLE
    // No precision below the shortest round-trip digit count can read back,
    // so the ladder starts at the first rung at or above it.
    const ShortestDigits shortest = shortestDigits(x);
    const bool normal = std::fabs(x) >= std::numeric_limits<double>::min();
    for (int precision : precisionLadder) {
        if (precision < shortest.count && precision != lastPrecision) continue;
        // Up to 15 digits, a normal x rounded to the precision is exactly
        // its shortest digits: they lie within half an ulp of x, and with 53
        // bits of precision half an ulp is less than half a unit in the 15th
        // digit. So the text can be laid out from them without another
        // conversion. Subnormals have fewer bits and take the long way.
        // Those digits read back to x by their definition, so that text needs
        // no read-back.
        if (precision <= 15 && normal) return writeLikePrintfG(shortest, precision, at);
        char* end = std::to_chars(at, limit, x, std::chars_format::general, precision).ptr;
        if (readsBackTo(at, end, x)) return end;
        if (precision == lastPrecision) return end;
    }
#else
    for (int precision : precisionLadder) {
        const int length = std::snprintf(at, maxNumberTextLength, "%.*g", precision, x);
        if (length <= 0 || static_cast<std::size_t>(length) >= maxNumberTextLength) break;
        char* const end = at + length;
        if (precision == lastPrecision || readsBackTo(at, end, x)) return end;
    }
#endif
    return at;  // not reached: the last rung always returns
}

}  // namespace

void writeNumberText(double x, TextOutput& out) {
    out.advance(formatNumber(x, out.room(maxNumberTextLength)));
}

void appendNumberText(double x, std::string& out) {
    char buffer[maxNumberTextLength];
    const char* end = formatNumber(x, buffer);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace kst
