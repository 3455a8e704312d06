#include "json/json_decimal.h"

#include "json/json_number_conversions.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace kst {

namespace {

// Plain decimals with at most 15 significant digits and at most 22 digits
// after the point, and no exponent, are read without strtod: the digits form
// an integer m below 2^53 and 10^k is exact for k <= 22, so m / 10^k is one
// correctly rounded division, the very double strtod gives.
constexpr int maxExactDigits = 15;
constexpr int maxExactPowerOfTen = 22;

constexpr double exactPowersOfTen[maxExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

bool readPlainDecimal(const char* run, std::size_t length, double& out) {
    const char* p = run;
    const char* const end = run + length;
    const bool negative = *p == '-';
    if (negative) ++p;
    long long mantissa = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool point = false;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - '0';
        if (digit <= 9) {
            // Leading zeros are not significant and cost nothing.
            if (mantissa != 0 || digit != 0) ++digits;
            mantissa = mantissa * 10 + digit;
            if (point) ++fractionDigits;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;  // a sign, an exponent or a second point
        }
        if (digits > maxExactDigits || fractionDigits > maxExactPowerOfTen) return false;
    }
    // At least one digit: a lone sign or point is for strtod to refuse.
    const std::size_t signAndPoint = (negative ? 1 : 0) + (point ? 1 : 0);
    if (length == signAndPoint) return false;
    double magnitude = static_cast<double>(mantissa);
    if (fractionDigits != 0) magnitude /= exactPowersOfTen[fractionDigits];
    // "-0" is a negative zero, as strtod reads it.
    out = negative ? -magnitude : magnitude;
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

}  // namespace kst
