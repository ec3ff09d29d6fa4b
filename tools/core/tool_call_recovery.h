#pragma once

// Blocks that have an opener but no valid closer: five exact shapes a model
// is known to write, each read as a call; anything else stays an error.
// Each takes the reply, the opener's position and byte length, and the call
// to fill; true means the shape matched and the call is complete (it may
// still be invalid), false leaves the call as it was. A tail (the reply from
// the opener on) over 65536 bytes is never accepted.

#include <cstddef>
#include <string>

#include "tools/core/tool_invocation.h"

// "<|tool_call>call:name{<args>A</args>}" with the closer missing.
bool RecoverUnclosedGemmaCall(const std::string& reply, size_t opener, size_t openerLength,
                              ToolInvocation& call);
// "<|tool_call>call:name <name>|<path>|<args> A </args>".
bool RecoverTaggedToolCall(const std::string& reply, size_t opener, size_t openerLength,
                           ToolInvocation& call);
// "<|tool_call>call:name</args>", optionally followed by "A</args>".
bool RecoverNameCloserArgsCall(const std::string& reply, size_t opener, size_t openerLength,
                               ToolInvocation& call);
// "<|tool_call>call:name\nA</args>".
bool RecoverNameLineArgsCall(const std::string& reply, size_t opener, size_t openerLength,
                             ToolInvocation& call);
// A complete tagged body ended by up to four wrong closing tags, such as
// "</args></tool_call|>".
bool RecoverXmlCallWithStrayClosers(const std::string& reply, size_t opener, size_t openerLength,
                                    ToolInvocation& call);

// The five in their fixed order; the first that accepts fills `call`.
bool RecoverUnclosedToolCall(const std::string& reply, size_t opener, size_t openerLength,
                             ToolInvocation& call);
