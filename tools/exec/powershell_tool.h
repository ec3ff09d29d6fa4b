#pragma once

// The powershell tool's catalogue functions: the executor that classifies
// the command once more and starts it on the window's CommandExecutor, its
// validator, and the hint a refused command gets from its first word.

#include <string>

#include "tools/core/tool_registry.h"

DispatchOutcome ExecutePowerShellTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
bool ValidatePowerShellArgs(const std::string& args, std::string& error);

// The first word, up to a blank or "|", with ASCII capitals lowered.
std::string FirstCommandWord(const std::string& command);
// Empty when no hint applies; every hint starts with two line feeds.
std::string PowerShellCommandHint(const std::string& command);
