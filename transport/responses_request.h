#pragma once

// Converts a finished chat-completions body into a Responses request for
// connections that speak the Responses protocol. The conversion is strict:
// anything it cannot carry over fails with a fixed sentence and nothing is
// sent. These routines throw std::runtime_error; the chat worker catches it
// and reports the message as the request's error.

#include <string>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

// True for "/v1/responses" and "/responses", each with at most one trailing
// slash. Case-sensitive.
bool IsResponsesPath(std::string path);

// The object a JSON value holds, or null when it holds anything else.
Poco::JSON::Object::Ptr ResponsesObjectOf(const Poco::Dynamic::Var& value);

// The value stored under `key` without copying it; null when the handle is
// empty or the key is absent.
const Poco::Dynamic::Var* FindResponsesValue(const Poco::JSON::Object::Ptr& object, const std::string& key);

// The string value of `key`; throws "Invalid Responses field: <key>" when the
// handle is empty or the value is absent, null or not a string.
std::string RequireResponsesField(const Poco::JSON::Object::Ptr& object, const std::string& key);

// Chat-completions "tools" into Responses function tools.
Poco::JSON::Array::Ptr ConvertToolsForResponses(const Poco::JSON::Array::Ptr& tools);

// Appends the input items of one assistant message that has tool calls:
// its saved Responses output when usable, else its text and function calls.
void BuildResponsesInputItems(Poco::JSON::Array::Ptr items, const Poco::JSON::Object::Ptr& message,
                              const std::string& content);

// Chat-completions body text to Responses request text (compact, keys sorted).
std::string BuildResponsesRequest(const std::string& body);
