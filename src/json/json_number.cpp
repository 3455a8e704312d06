// Numbers both ways.
//
// Reading gives what strtod gives: a plain decimal of few digits is read
// exactly by hand, any other run by std::from_chars where it may be called,
// else by strtod.
//
// Writing: integral values below 1e15 are written as "%lld" would; all
// others as the first of "%.*g" at precisions 6, 9, 12, 15 and 17 that reads
// back exactly. std::to_chars with a precision is defined as printf's %.*g in
// the C locale, and the read-back uses the same conversion as the reader.
// Where std::to_chars on a double is unavailable, snprintf prints each rung:
// the same bytes, more slowly.
//
// Which of the standard library's double conversions may be called is
// decided when this is compiled. Apple's system libc++ marks the calls a
// deployment target lacks strictly unavailable: a use does not compile at
// all, so no check at run time can reach them, and the choice has to be
// made from the deployment target. Where a call is missing the C library
// does the same work (strtod, snprintf), and gives the same bytes.
// KST_JSON_PORTABLE_NUMBERS takes the C library's path everywhere, so that
// it is tested on any system.
#include "json/json_number.h"

#include <version>

#if defined(KST_JSON_PORTABLE_NUMBERS)
#define KST_JSON_HAS_FROM_CHARS_DOUBLE 0
#define KST_JSON_HAS_TO_CHARS_DOUBLE 0
#elif defined(_LIBCPP_VERSION)
// libc++ has no std::from_chars on a double that a macOS deployment target
// allows. Its std::to_chars on a double needs macOS 13.4 by its own
// availability rule (13.3 by older headers, which named no such rule).
#define KST_JSON_HAS_FROM_CHARS_DOUBLE 0
#if defined(_LIBCPP_AVAILABILITY_HAS_TO_CHARS_FLOATING_POINT)
#define KST_JSON_HAS_TO_CHARS_DOUBLE _LIBCPP_AVAILABILITY_HAS_TO_CHARS_FLOATING_POINT
#elif defined(__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__)
#define KST_JSON_HAS_TO_CHARS_DOUBLE (__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ >= 130400)
#else
#define KST_JSON_HAS_TO_CHARS_DOUBLE 1
#endif
#else
// libstdc++ has both from GCC 11 on, which the build requires.
#define KST_JSON_HAS_FROM_CHARS_DOUBLE 1
#define KST_JSON_HAS_TO_CHARS_DOUBLE 1
#endif

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "json/json.h"
#include "json/json_text_output.h"

namespace kst {

namespace {

// The whole run is a plain decimal read exactly.
bool readPlainDecimal(const char* run, std::size_t length, double& out) {
    double value = 0.0;
    if (readPlainDecimalPrefix(run, run + length, value) != run + length) return false;
    out = value;
    return true;
}

bool readWithStrtod(const char* run, std::size_t length, double& out) {
    // strtod needs a terminated copy; most numbers fit on the stack.
    char small[64];
    std::string large;
    const char* copy = small;
    if (length < sizeof small) {
        std::memcpy(small, run, length);
        small[length] = '\0';
    } else {
        large.assign(run, length);
        copy = large.c_str();
    }
    char* end = nullptr;
    const double value = std::strtod(copy, &end);
    if (end != copy + length) return false;
    out = value;
    return true;
}

}  // namespace

bool readDecimalRun(const char* run, std::size_t length, double& out) {
    if (length == 0) return false;
    if (readPlainDecimal(run, length, out)) return true;
#if KST_JSON_HAS_FROM_CHARS_DOUBLE
    // std::from_chars reads strtod's decimal forms with the same correct
    // rounding, but refuses a leading plus sign and reports overflow and
    // underflow as out of range instead of giving strtod's value; every such
    // case, and any run it does not read whole, is left to strtod itself.
    if (run[0] != '+') {
        double value = 0.0;
        const auto [end, error] = std::from_chars(run, run + length, value);
        if (error == std::errc() && end == run + length) {
            out = value;
            return true;
        }
    }
#endif
    return readWithStrtod(run, length, out);
}

namespace {

constexpr double plainIntegerLimit = number_detail::exactPowersOfTen[plainIntegerDigits];

// Tried in order; at 17 significant digits every double reads back exactly.
constexpr int precisionLadder[] = {6, 9, 12, 15, 17};
constexpr int lastPrecision = 17;
// "%g" writes a number whose first digit stands below this power of ten
// with an exponent.
constexpr int lowestPositionalExponent = -4;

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

// Most fractional numbers in messages have a few decimals (12.345, 0.5):
// their shortest digits are found by scaling by powers of ten, far more
// cheaply than by the general conversion. At the first scale k where the
// integer m nearest to x * 10^k gives back x as m / 10^k, m holds the
// shortest digits: a non-integral x below 2^53 never reads back from an
// integer, fewer decimals would mean fewer digits, and the nearest m at that
// scale is the one the general conversion picks too. Both operations are
// correctly rounded, and m / 10^k is what the reader makes of the text of m
// with k decimals. While |x * 10^k| stays below 2^42 the product is off by
// less than 2^-11, so m is the nearest integer to the exact product unless
// that lies within 0.01 of a half: such an x, or one with more digits, goes
// the general way. Gives false when it does.
constexpr double fewDigitsLimit = 4398046511104.0;  // 2^42
constexpr const double (&powersOfTen)[number_detail::maxExactPowerOfTen + 1] =
    number_detail::exactPowersOfTen;
static_assert(FLT_EVAL_METHOD == 0, "each operation on doubles must round to a double");

bool fewDigits(double x, ShortestDigits& shortest) {
    const double magnitude = std::fabs(x);
    for (int k = 1; k < static_cast<int>(std::size(powersOfTen)); ++k) {
        const double scaled = magnitude * powersOfTen[k];
        if (scaled >= fewDigitsLimit) return false;
        const double nearest = std::nearbyint(scaled);
        if (std::fabs(std::fabs(scaled - nearest) - 0.5) < 0.01) return false;
        if (nearest == 0 || nearest / powersOfTen[k] != magnitude) continue;
        auto integer = static_cast<long long>(nearest);
        char text[20];
        char* end = std::to_chars(text, text + sizeof text, integer).ptr;
        // At the first scale that reads back m ends in a digit other than 0;
        // trailing zeros are dropped all the same, as the digits must have none.
        while (end[-1] == '0') --end;
        shortest.negative = std::signbit(x);
        shortest.count = static_cast<int>(end - text);
        std::memcpy(shortest.digits, text, static_cast<std::size_t>(shortest.count));
        // The first digit stands for 10^(digits of m - 1 - k).
        int integerDigits = 0;
        for (; integer != 0; integer /= 10) ++integerDigits;
        shortest.exponent = integerDigits - 1 - k;
        return true;
    }
    return false;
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
    if (exponent < lowestPositionalExponent || exponent >= precision) {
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
    ShortestDigits shortest;
    if (!fewDigits(x, shortest)) shortest = shortestDigits(x);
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

// The precision at which the ladder first gives a text of `digits`
// significant digits.
constexpr int firstRungFor(int digits) {
    for (int precision : precisionLadder) {
        if (precision >= digits) return precision;
    }
    return lastPrecision;
}

}  // namespace

// A plain decimal s of n <= 15 significant digits reads as the double d
// nearest to it, and no other decimal of at most 15 digits reads as d: 15
// decimal digits always survive a round trip through a double (DBL_DIG),
// which two of them meeting at one double would break. So each rung of the
// ladder below n gives another decimal that does not read back, the first
// rung at or above n gives s itself, and, for d normal, "%g" lays s out in
// positional form when its first digit stands at 10^-4 or above and below
// 10^precision, which holds for every rung at or above n. A decimal with a
// fraction ending in a digit other than 0 is not integral as a double
// either: d lies nearer to s than s lies to any integer.
bool isNumberTextAsWritten(const char* begin, const char* end) {
    static_assert(number_detail::maxExactDigits <= DBL_DIG, "fifteen digits survive a round trip");
    static_assert(firstRungFor(number_detail::maxExactDigits) <= 15,
                  "the ladder reaches every such decimal by a rung the shortest digits lay out");
    static_assert(plainIntegerDigits <= number_detail::maxExactDigits,
                  "a plain integer's text is read exactly");
    const char* p = begin != end && *begin == '-' ? begin + 1 : begin;
    const char* const integerStart = p;
    while (p != end && static_cast<unsigned>(*p - '0') <= 9) ++p;
    const std::ptrdiff_t integerDigits = p - integerStart;
    if (integerDigits == 0) return false;
    // No leading zero; "-0" is written "0".
    if (*integerStart == '0') {
        if (integerDigits > 1) return false;
        if (p == end) return begin == integerStart;
    }
    if (p == end) return integerDigits <= plainIntegerDigits;
    if (*p != '.') return false;
    const char* const fractionStart = ++p;
    while (p != end && static_cast<unsigned>(*p - '0') <= 9) ++p;
    if (p != end || p == fractionStart || end[-1] == '0') return false;
    std::ptrdiff_t significant = 0;
    int firstDigitExponent = 0;
    if (*integerStart != '0') {
        significant = integerDigits + (end - fractionStart);
        firstDigitExponent = static_cast<int>(integerDigits - 1);
    } else {
        const char* firstNonZero = fractionStart;
        while (*firstNonZero == '0') ++firstNonZero;
        significant = end - firstNonZero;
        firstDigitExponent = -static_cast<int>(firstNonZero - fractionStart) - 1;
    }
    return significant <= number_detail::maxExactDigits && firstDigitExponent >= lowestPositionalExponent;
}

void writeNumberText(double x, TextOutput& out) {
    out.advance(formatNumber(x, out.room(maxNumberTextLength)));
}

void appendNumberText(double x, std::string& out) {
    char buffer[maxNumberTextLength];
    const char* end = formatNumber(x, buffer);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace kst
