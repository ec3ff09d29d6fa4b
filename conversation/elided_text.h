#pragma once

// Shortening old tool traffic so a request fits its context window: markers
// for cut tool-call arguments, notes for elided tool results, and the files
// under "Vars" that keep the full texts.

#include <cstdint>
#include <functional>
#include <string>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>

#include "app/elided_tool_call_marker.h"  // IsElidedToolCallText, MakeElidedToolCallMarker

// Stores a full text and returns the path the model can read it back from,
// or "" when nothing was stored.
using ElidedTextStore = std::function<std::string(const std::string& text)>;

// Writes the text once as Vars/elided_<hash>.txt below base; returns the
// path relative to base, or "" (no base, text shorter than minimumBytes,
// folder or file not writable). An existing file of the same size is reused.
std::string StoreElidedBody(const std::string& text, const std::string& base, uint64_t minimumBytes);

std::string ElideLongText(const std::string& text, uint64_t keepBytes, const ElidedTextStore& store);
Poco::Dynamic::Var ElideJsonStrings(const Poco::Dynamic::Var& value, uint64_t keepBytes,
                                    const ElidedTextStore& store);
std::string ElideToolCallArguments(const std::string& text, const ElidedTextStore& store);
std::string ShrinkToolCallArguments(const std::string& text, const ElidedTextStore& store);
// A new array with shortened arguments, or null when nothing changed.
Poco::JSON::Array::Ptr ElideToolCallsArray(const Poco::JSON::Array::Ptr& calls, const ElidedTextStore& store);

// The stored file named by a large-output card, or "".
std::string ExtractLargeOutputVariablePath(const std::string& text);
// The tool result with its body replaced by a note (the stored path when
// there is one), keeping its heading, an error summary and its status line.
std::string ElidedToolResultText(const std::string& text, const std::string& path);
