#pragma once

// Whole numbers read from JSON that came from outside (a server, a file on
// disk) turned into integers. A plain cast of a double that is out of range,
// not finite or not whole is undefined, and a library conversion truncates
// fractions; here every such value, a negative count, a text, a boolean or a
// null counts as absent.

#include <cstdint>
#include <optional>
#include <string>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

// `value` as an integer in [min, max]; nullopt when it is not finite, not
// whole or outside the range.
std::optional<int64_t> WholeNumberInRange(double value, int64_t min, int64_t max);

// A JSON number (integer or floating) in [min, max]; nullopt for anything else.
std::optional<int64_t> JsonWholeNumber(const Poco::Dynamic::Var& value, int64_t min, int64_t max);

// A count: a whole JSON number from 0 to INT32_MAX.
std::optional<int32_t> JsonCount(const Poco::Dynamic::Var& value);
// The member `key` of `object` as a count; nullopt when the object or the
// member is missing or the member is no count.
std::optional<int32_t> JsonCountMember(const Poco::JSON::Object::Ptr& object, const std::string& key);
// The same with the range of a 64-bit count (0 to INT64_MAX).
std::optional<int64_t> JsonCount64Member(const Poco::JSON::Object::Ptr& object, const std::string& key);
