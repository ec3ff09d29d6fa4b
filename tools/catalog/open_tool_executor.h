#pragma once

// The open tool's executor and validator: the argument repaired as the file
// tools repair paths, the recent listings read from the conversation the
// context carries, then the open tool itself. Synchronous; GUI thread (it
// reads the conversation).

#include <string>

#include "tools/core/tool_dispatch.h"

DispatchOutcome ExecuteOpenTool(const ToolInvocation& call, const ToolContext& context,
                                const DispatchDeps& deps);
bool ValidateOpenArgs(const std::string& args, std::string& error);
