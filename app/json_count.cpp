/*
 * Strict conversion of JSON numbers to integers, where a refused value comes back as nullopt
 * rather than as an exception or a clamped number. JsonWholeNumber picks a route by how Poco
 * stored the number: floating values go through WholeNumberInRange, signed and unsigned ones are
 * compared in their own type. The count functions are thin layers over it that fix the range and,
 * for members, first check that the object and the key exist.
 */
#include "app/json_count.h"

#include <cmath>
#include <limits>

std::optional<int64_t> WholeNumberInRange(double value, int64_t min, int64_t max) {
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    // 2^63 is exact as a double while INT64_MAX is not: compare against the
    // half-open bound so the cast below is always defined.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value < -kTwoTo63 || value >= kTwoTo63) return std::nullopt;
    const int64_t whole = static_cast<int64_t>(value);
    if (whole < min || whole > max) return std::nullopt;
    return whole;
}

std::optional<int64_t> JsonWholeNumber(const Poco::Dynamic::Var& value, int64_t min, int64_t max) {
    // Poco reports a boolean as numeric, so without the last test true would be read as 1.
    if (value.isEmpty() || !value.isNumeric() || value.isBoolean()) return std::nullopt;
    try {
        // 3.0 is accepted as 3, while 3.5 is refused instead of being cut to 3.
        if (!value.isInteger()) return WholeNumberInRange(value.convert<double>(), min, max);
        if (value.isSigned()) {
            const Poco::Int64 whole = value.convert<Poco::Int64>();
            if (whole < min || whole > max) return std::nullopt;
            return whole;
        }
        const Poco::UInt64 whole = value.convert<Poco::UInt64>();
        // A negative max has to be ruled out first: cast to unsigned, -1 becomes the largest
        // 64-bit value and would let everything through. Past this line the number is at most
        // INT64_MAX, so the signed cast keeps it.
        if (max < 0 || whole > static_cast<Poco::UInt64>(max)) return std::nullopt;
        const int64_t signedWhole = static_cast<int64_t>(whole);
        if (signedWhole < min) return std::nullopt;
        return signedWhole;
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
}

std::optional<int32_t> JsonCount(const Poco::Dynamic::Var& value) {
    const auto whole = JsonWholeNumber(value, 0, std::numeric_limits<int32_t>::max());
    if (!whole) return std::nullopt;
    return static_cast<int32_t>(*whole);
}

std::optional<int32_t> JsonCountMember(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    if (!object || !object->has(key)) return std::nullopt;
    return JsonCount(object->get(key));
}

std::optional<int64_t> JsonCount64Member(const Poco::JSON::Object::Ptr& object, const std::string& key) {
    if (!object || !object->has(key)) return std::nullopt;
    return JsonWholeNumber(object->get(key), 0, std::numeric_limits<int64_t>::max());
}
