#include "json/json_decimal.h"

#include "json/json_number_conversions.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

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

}  // namespace kst
