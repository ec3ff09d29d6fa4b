#pragma once

// A native reply's tool calls ([{"id", "function": {"name", "arguments"}}])
// as the invocations the loop dispatches: each call's JSON arguments become
// the legacy argument text its tool reads, then the call is validated.
// Refusals are worded so the model can reissue the call. No state; nothing
// throws.

#include <cstdint>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "tools/core/tool_invocation.h"

// The refusal a call gets whose arguments are not a JSON object; the loop
// recognises such calls by this beginning.
inline constexpr const char* kNativeInvalidJsonError =
    "Native tool arguments were incomplete or invalid JSON.";

// A PowerShell call's own time-out, in whole seconds, both ends included.
inline constexpr int kPowerShellTimeoutMinSeconds = 15;
inline constexpr int kPowerShellTimeoutMaxSeconds = 1800;
// "15-1800 seconds", as the refusals name the range.
std::string PowerShellTimeoutRangeText();

// One invocation per usable element, in order; empty when the text is not a
// JSON array.
std::vector<ToolInvocation> ParseNativeToolCalls(const std::string& toolCallsJson);

// The legacy argument text of one call (possibly empty). The name is
// compared exactly.
std::string NativeArgumentsToLegacyArgs(const std::string& name, const std::string& argumentsJson);

// True when the text parses as a JSON object; the empty text counts as "{}".
bool IsJsonObjectText(const std::string& text);
// The member names of the object the text holds, ascending, joined by ", ".
std::string ListJsonObjectKeys(const std::string& text);
// The "timeout_seconds" of a powershell call, in ms (0 when absent); false
// with the refusal when it is unreadable or outside 15-1800 seconds.
bool ParseNativeTimeoutSeconds(const std::string& argumentsJson, int& timeoutMs, std::string& error);

// A member as text: strings as they are, numbers in decimal, booleans as
// true/false, objects and arrays as JSON; "" when absent or null.
std::string GetJsonStringValue(const Poco::JSON::Object::Ptr& object, const std::string& name);
// The member's array elements as texts, nulls skipped; empty when the member
// is absent or not an array.
std::vector<std::string> GetJsonStringArray(const Poco::JSON::Object::Ptr& object, const std::string& name);
