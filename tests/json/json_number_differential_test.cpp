// The reader and the writer convert numbers with std::from_chars and
// std::to_chars on their hot paths where the system has them, and with the C
// library where it does not; these tests hold either path to the C library's
// strtod and snprintf, which define the number rules, over millions of
// random doubles and the awkward cases.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/json_number.h"

namespace kst {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int slowdown = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int slowdown = 3;
#else
constexpr int slowdown = 1;
#endif
#else
constexpr int slowdown = 1;
#endif

constexpr int randomCount = 1'000'000 / slowdown;

// What the reader must give for a number run: strtod on a terminated copy,
// accepted only when it consumes the whole run.
bool referenceRead(const std::string& run, double& out) {
    char* end = nullptr;
    const double value = std::strtod(run.c_str(), &end);
    if (run.empty() || end != run.c_str() + run.size()) return false;
    out = value;
    return true;
}

// What the writer must give: "%lld" for integral values below 1e15, else the
// first of %.*g at 6, 9, 12, 15 and 17 digits that strtod reads back.
std::string referenceText(double x) {
    if (!std::isfinite(x)) return "null";
    char buffer[40];
    if (x == std::floor(x) && std::fabs(x) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(x));
        return buffer;
    }
    for (int precision : {6, 9, 12, 15, 17}) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, x);
        if (std::strtod(buffer, nullptr) == x) break;
    }
    return buffer;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares one reading of a run with strtod's; gives a description of a
// mismatch, or an empty string.
std::string compareRead(const std::string& where, bool expectedOk, double expected, bool actualOk,
                        double actual) {
    if (expectedOk != actualOk) return where + ": accepted " + (actualOk ? "yes" : "no");
    if (expectedOk && !sameBits(expected, actual)) {
        char text[80];
        std::snprintf(text, sizeof text, ": %.17g instead of %.17g", actual, expected);
        return where + text;
    }
    return {};
}

// Compares one run read alone and read by the JSON reader, which takes most
// numbers on a quicker path of its own: as the whole text and as an array
// element followed by more text.
std::string readMismatch(const std::string& run) {
    double expected = 0.0;
    double actual = 0.0;
    const bool expectedOk = referenceRead(run, expected);
    const bool actualOk = readDecimalRun(run.data(), run.size(), actual);
    std::string mismatch = compareRead(run, expectedOk, expected, actualOk, actual);
    if (!mismatch.empty() || run.empty()) return mismatch;
    bool wholeOk = false;
    const Json whole = Json::parse(run.data(), run.size(), &wholeOk);
    mismatch = compareRead(run + " as the text", expectedOk, expected, wholeOk, whole.number());
    if (!mismatch.empty()) return mismatch;
    const std::string array = "[" + run + "]";
    bool elementOk = false;
    const Json element = Json::parse(array.data(), array.size(), &elementOk);
    const double first = element.itemsOrEmpty().empty() ? 0.0 : element.itemsOrEmpty()[0].number();
    return compareRead(array, expectedOk, expected, elementOk, first);
}

std::string writeMismatch(double x) {
    std::string actual;
    appendNumberText(x, actual);
    const std::string expected = referenceText(x);
    if (actual == expected) return {};
    char bits[40];
    std::snprintf(bits, sizeof bits, " (%a)", x);
    return actual + " instead of " + expected + bits;
}

double fromBits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// A short decimal such as -12.5e-3, with each part present or not.
std::string randomShortDecimal(std::mt19937_64& random) {
    std::string text;
    auto digits = [&](int most) {
        const int count = static_cast<int>(random() % static_cast<unsigned>(most + 1));
        for (int i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + random() % 10));
    };
    const unsigned sign = random() % 8;
    if (sign == 0) text.push_back('-');
    if (sign == 1) text.push_back('+');
    digits(random() % 4 == 0 ? 19 : 8);
    if (random() % 2) {
        text.push_back('.');
        digits(random() % 4 == 0 ? 25 : 6);
    }
    if (random() % 3 == 0) {
        text.push_back(random() % 2 ? 'e' : 'E');
        const unsigned exponentSign = random() % 3;
        if (exponentSign == 0) text.push_back('-');
        if (exponentSign == 1) text.push_back('+');
        digits(3);
    }
    return text;
}

// A double with 1 to 17 significant digits and a decimal exponent around
// the places where %g switches between its positional and exponent forms.
double randomFewDigits(std::mt19937_64& random) {
    char text[48];
    const int digits = 1 + static_cast<int>(random() % 17);
    unsigned long long mantissa = 1 + random() % 9;
    for (int i = 1; i < digits; ++i) mantissa = mantissa * 10 + random() % 10;
    const int exponent = static_cast<int>(random() % 60) - 30 - (digits - 1);
    std::snprintf(text, sizeof text, "%llue%d", mantissa, exponent);
    return std::strtod(text, nullptr);
}

// Any string over the bytes a number run may hold.
std::string randomRunBytes(std::mt19937_64& random) {
    static const char alphabet[] = "0123456789+-.eE";
    std::string text;
    const int length = 1 + static_cast<int>(random() % 10);
    for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % (sizeof alphabet - 1)]);
    return text;
}

std::vector<double> awkwardDoubles() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {
        0.0, -0.0, 0.5, 0.1, 1.0 / 3.0, 2.0 / 3.0, 0.1 + 0.2, 1e-7, 2.5e-7, 1e-5, 1e-4, 1e-3,
        123456.7, 1234567.5, 1e21, 1e22, 1e23, 5e-324, 1e300, 1e-300, 9007199254740992.0,
        9007199254740993.0, 18014398509481984.0, 0.30000000000000004, 1.7976931348623157e308,
        2.2250738585072014e-308, 2.2250738585072009e-308, 4.9406564584124654e-324,
        999999.5, 9999999.5, 0.000123456789, 123456789.125, 1e15, 1e16, 1.5e15, 99999999999999.9,
        999999999999999.9, 1e15 + 0.5, 1e15 - 0.5, 1e14 + 0.5, std::nan(""), inf, -inf,
    };
    for (double edge : {1e15, 1e-4, 1e6, 1e9, 1e12, 1e17, std::numeric_limits<double>::min()}) {
        double below = edge;
        double above = edge;
        for (int i = 0; i < 4; ++i) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, inf);
            values.push_back(below);
            values.push_back(above);
        }
    }
    for (std::uint64_t bits : {1ull, 2ull, 0x000FFFFFFFFFFFFFull, 0x0008000000000000ull, 0x0000000000001234ull}) {
        values.push_back(fromBits(bits));  // subnormals
    }
    const std::size_t count = values.size();
    for (std::size_t i = 0; i < count; ++i) values.push_back(-values[i]);
    return values;
}

TEST(JsonNumberDifferential, ReaderMatchesStrtodOnAwkwardRuns) {
    std::vector<std::string> runs = {
        "0", "-0", "+0", "00", "007", "01.50", "1.", ".5", "-.5", "+.5", "+.5e-3", "-1.", "+1", "+1.5",
        "1e5", "1E5", "1e+5", "1e-5", "1e0005", "1e", "1e+", "1e-", "E5", "e5", ".", "-", "+", "--1",
        "+-1", "-+1", "1-2", "1+2", "1..2", "1.2.3", "1e5.5", "1e5e5", ".e1", "-.e1", "0.e1", "1.e1",
        "1e309", "-1e309", "1.7976931348623157e308", "1.7976931348623158e308",
        "1.7976931348623159e308", "1e-400", "-1e-400", "4.9406564584124654e-324",
        "2.4703282292062328e-324", "2.4703282292062327e-324", "2.2250738585072011e-308",
        "2.2250738585072012e-308", "1e-310", "123456789012345", "1234567890123456",
        "999999999999999", "9999999999999999", "9007199254740993", "9007199254740993.0",
        "0.1234567890123456789", "1234567890.1234567890", "0.0000000000000000000001",
        "0.00000000000000000000001", "1" + std::string(30, '0'), "1" + std::string(100, '0'),
        "0." + std::string(100, '0') + "1", std::string(70, '9'), "1" + std::string(70, '0') + "e-70",
        "-" + std::string(400, '9'), "1e-", "1e+0", "100000000000000000000000",
    };
    for (const std::string& run : runs) EXPECT_EQ(readMismatch(run), "") << run;
}

TEST(JsonNumberDifferential, ReaderMatchesStrtodOnRandomRuns) {
    std::mt19937_64 random(20240611);
    int mismatches = 0;
    for (int i = 0; i < randomCount && mismatches < 10; ++i) {
        // Texts the writer and other programs produce, for random doubles.
        const double x = fromBits(random());
        if (!std::isfinite(x)) continue;
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(random() % 17), x);
        for (const std::string& run : {std::string(text), randomShortDecimal(random), randomRunBytes(random)}) {
            const std::string mismatch = readMismatch(run);
            if (!mismatch.empty()) {
                ADD_FAILURE() << mismatch;
                ++mismatches;
            }
        }
    }
}

TEST(JsonNumberDifferential, WriterMatchesSnprintfLadderOnAwkwardDoubles) {
    for (double x : awkwardDoubles()) EXPECT_EQ(writeMismatch(x), "");
}

TEST(JsonNumberDifferential, WriterMatchesSnprintfLadderOnRandomDoubles) {
    std::mt19937_64 random(1975);
    int mismatches = 0;
    for (int i = 0; i < randomCount && mismatches < 10; ++i) {
        double decimal = 0.0;
        const std::string run = randomShortDecimal(random);
        if (!referenceRead(run, decimal)) decimal = static_cast<double>(random() % 100000) / 1000.0;
        for (double x : {fromBits(random()), decimal, randomFewDigits(random),
                         static_cast<double>(random() % 2000001) / 100.0 - 10000.0}) {
            const std::string mismatch = writeMismatch(x);
            if (!mismatch.empty()) {
                ADD_FAILURE() << mismatch;
                ++mismatches;
            }
        }
    }
}

// The judgement of a number text from the text alone: it may say "written
// so" only of a text the writer gives back byte for byte, and must say so of
// the plain forms most messages hold.
TEST(JsonNumberDifferential, TextJudgedAsWrittenOnlyWhenTheWriterGivesItBack) {
    struct Case {
        const char* text;
        bool asWritten;
    };
    const Case cases[] = {
        {"0", true}, {"7", true}, {"-42", true}, {"999999999999999", true}, {"-3.5", true},
        {"0.5", true}, {"-0.25", true}, {"0.0001", true}, {"12345.6789", true}, {"1.23456789012345", true},
        {"123456789012.345", true},
        // Written otherwise, or not judged from the text: the writer decides.
        {"-0", false}, {"01", false}, {"00", false}, {"00.5", false}, {"-01.5", false}, {"1.50", false},
        {"1.0", false}, {"0.0", false}, {"5.", false}, {".5", false}, {"+5", false}, {"1e5", false},
        {"0.00001", false}, {"1000000000000000", false}, {"1.234567890123456", false}, {"-", false},
        {"1-2", false}, {"1.2.3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        EXPECT_EQ(isNumberTextAsWritten(text.data(), text.data() + text.size()), c.asWritten);
        double value = 0.0;
        if (c.asWritten && referenceRead(text, value)) {
            EXPECT_EQ(referenceText(value), text);
        }
    }
    std::mt19937_64 random(2718);
    int judged = 0;
    for (int i = 0; i < randomCount; ++i) {
        const std::string run = randomShortDecimal(random);
        double value = 0.0;
        if (!isNumberTextAsWritten(run.data(), run.data() + run.size())) continue;
        ++judged;
        ASSERT_TRUE(referenceRead(run, value)) << run;
        ASSERT_EQ(referenceText(value), run);
    }
    EXPECT_GT(judged, randomCount / 100);
}

}  // namespace
}  // namespace kst
