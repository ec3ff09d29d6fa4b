#pragma once

// The executors and validators of the file tools built so far, for the tool
// catalogue's rows.

#include <string>

#include "tools/core/tool_registry.h"

// Removes one file or empty folder inside the chat's write roots.
DispatchOutcome ExecuteDeleteTool(const ToolInvocation& call, const ToolContext& context,
                                  const DispatchDeps& deps);
bool ValidateDeleteArgs(const std::string& args, std::string& error);
