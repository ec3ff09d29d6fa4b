#pragma once

// Fast JSON reading and writing over POCO's value types. The reader builds
// the same values POCO's parser would (objects, arrays, std::string, Int64 or
// UInt64, double, bool, an empty Var for null) without its per-token
// overhead, and repairs malformed UTF-8 inside strings instead of failing.
// The writer produces byte for byte what POCO's Stringifier writes with
// JSON_WRAP_STRINGS, so bodies and files keep the library's format.

#include <string>
#include <string_view>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "app/path_helpers.h"  // IsValidUtf8 and RepairUtf8, for the callers of this header

// objectOptions: 0 (keys sorted) or Poco::JSON_PRESERVE_KEY_ORDER.
bool ParseJsonText(std::string_view text, Poco::Dynamic::Var& out, std::string* error = nullptr,
                   int objectOptions = 0);

// indent 0 writes compact text; otherwise the first level is indented by
// `indent` spaces and every further level by `step` more (step -1 = indent).
void AppendJsonValue(std::string& out, const Poco::Dynamic::Var& value, unsigned indent = 0, int step = -1);
// A quoted, escaped JSON string.
void AppendJsonString(std::string& out, std::string_view text);
// The same, with malformed UTF-8 repaired (U+FFFD) so strict readers take it.
void AppendJsonStringValidUtf8(std::string& out, std::string_view text);

std::string JsonToCompactText(const Poco::Dynamic::Var& value);

// The text itself when valid, else RepairUtf8 of it.
std::string ValidUtf8(std::string text);

// Member access without copying the value (POCO's get() copies).
const Poco::Dynamic::Var* FindJsonMember(const Poco::JSON::Object& object, const std::string& key);
// The member's string, or nullptr when absent or not a string.
const std::string* FindJsonString(const Poco::JSON::Object& object, const std::string& key);
// The member read as text: strings as they are, numbers and booleans in text
// form; false for absent, null, objects and arrays.
bool ReadJsonText(const Poco::Dynamic::Var& value, std::string& out);
Poco::JSON::Array::Ptr AsJsonArray(const Poco::Dynamic::Var& value);
Poco::JSON::Object::Ptr AsJsonObject(const Poco::Dynamic::Var& value);
