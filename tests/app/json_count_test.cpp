/*
 * Checks that numeric values become whole numbers only when they are exact and within range, and
 * that everything else gives an empty optional instead of a rounded or clamped number. JSON texts
 * pass through Parsed, and so through Poco's parser, before they reach JsonCount. The other tests
 * hand doubles, Poco integers and objects straight to the helpers, to reach the limits of 64-bit
 * integers and the missing-member cases.
 */
#include "app/json_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <Poco/JSON/Parser.h>

namespace {

// The member "v" of a parsed object, so each case goes through the same
// parser the servers' and files' JSON does.
Poco::Dynamic::Var Parsed(const std::string& valueText) {
    Poco::JSON::Parser parser;
    // The text is pasted in unquoted, so a string case must bring its own quotes: "5" with quotes
    // arrives as a string, 17 as a number.
    return parser.parse("{\"v\":" + valueText + "}").extract<Poco::JSON::Object::Ptr>()->get("v");
}

TEST(JsonCount, ReadsWholeNumbersInRangeAndNothingElse) {
    struct Case {
        const char* json;
        std::optional<int32_t> count;
    };
    // The limit is that of int32_t: 2147483647 is the last value accepted and one more is absent.
    // What counts is the value, not the spelling, so 12.0 gives 12, while 12.9 is refused, not cut
    // to 12.
    const Case cases[] = {
        {"0", 0},
        {"17", 17},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"3e9", std::nullopt},
        {"3000000000", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"1e300", std::nullopt},
        {"-1", std::nullopt},
        {"-0.0", 0},
        {"-2147483649", std::nullopt},
        {"12.0", 12},
        {"12.9", std::nullopt},
        {"1e-300", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{\"n\":1}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonCount(Parsed(c.json)), c.count) << c.json;
}

TEST(JsonCount, DoublesAtTheEdgesOfTheRange) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        double value;
        std::optional<int64_t> whole;
    };
    // Doubles just below 2^63 are 1024 apart, so nextafter gives 2^63 - 1024 =
    // 9223372036854774784, the largest double that fits. From 2^52 = 4503599627370496 upwards
    // every double is whole; half a unit below it is still a fraction and must be refused.
    const Case cases[] = {
        {9223372036854775808.0, std::nullopt},  // 2^63: the cast would be undefined
        {-9223372036854775808.0, kMin},
        {std::nextafter(9223372036854775808.0, 0.0), 9223372036854774784},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::denorm_min(), std::nullopt},
        {4503599627370495.5, std::nullopt},
        {4503599627370496.0, 4503599627370496},
    };
    for (const Case& c : cases) EXPECT_EQ(WholeNumberInRange(c.value, kMin, kMax), c.whole) << c.value;
    EXPECT_EQ(WholeNumberInRange(5, 6, 10), std::nullopt);
    EXPECT_EQ(WholeNumberInRange(11, 6, 10), std::nullopt);
    // Both bounds are inclusive: a value equal to the lower one is accepted.
    EXPECT_EQ(WholeNumberInRange(-3, -3, 10), -3);
}

TEST(JsonCount, IntegerTypesOutsideTheRangeAreAbsent) {
    EXPECT_EQ(JsonWholeNumber(Poco::Dynamic::Var(Poco::UInt64(18446744073709551615ULL)), 0,
                              std::numeric_limits<int64_t>::max()),
              std::nullopt);
    EXPECT_EQ(JsonWholeNumber(Poco::Dynamic::Var(Poco::Int64(-5)), -5, 5), -5);
    EXPECT_EQ(JsonWholeNumber(Poco::Dynamic::Var(Poco::Int64(-6)), -5, 5), std::nullopt);
    // An unsigned value is held against a range with a negative lower bound; 6 must fail on the
    // upper bound 5.
    EXPECT_EQ(JsonWholeNumber(Poco::Dynamic::Var(Poco::UInt64(6)), -5, 5), std::nullopt);
}

TEST(JsonCount, MembersOfMissingObjectsAndKeysAreAbsent) {
    EXPECT_EQ(JsonCountMember(nullptr, "n"), std::nullopt);
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
    EXPECT_EQ(JsonCountMember(object, "n"), std::nullopt);
    // Stored as a double above 2147483647, so the 32-bit reader finds it absent while the 64-bit
    // one returns it whole.
    object->set("n", 3000000000.0);
    EXPECT_EQ(JsonCountMember(object, "n"), std::nullopt);
    EXPECT_EQ(JsonCount64Member(object, "n"), 3000000000);
}

}  // namespace
