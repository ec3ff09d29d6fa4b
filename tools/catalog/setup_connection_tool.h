#pragma once

// The setup_connection tool: the model names a provider and an optional
// model search, and the window opens its connection wizard with them. The
// key is typed into the wizard and never passes through the chat, so the
// argument grammar is closed: any further key is refused. Synchronous; GUI
// thread (the wizard runs modally inside the context's callback).

#include <string>

#include "tools/core/tool_dispatch.h"

// One JSON object of at most 512 bytes: "provider" (exactly "openrouter",
// "openai" or "custom") and optionally "model_query" (a string of at most
// 100 bytes, no byte below 0x20 nor 0x7F, valid UTF-8 once decoded), and no
// other key. An absent query gives an empty text. False for anything else.
bool ParseSetupConnectionArgs(const std::string& args, std::string& provider, std::string& modelQuery);

// The registry's validator: what ParseSetupConnectionArgs accepts.
bool ValidateSetupConnectionArgs(const std::string& args, std::string& error);

// Completed in every case, echo "Open connection setup": the callback's
// sentence in the body, or an error when the arguments do not parse or the
// context has no callback.
DispatchOutcome ExecuteSetupConnectionTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps);
