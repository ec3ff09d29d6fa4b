#pragma once

// mkdir: a folder and its missing parents, made top-down inside the write
// roots, each relative to the folder held above it and held at once.

#include <string>

#include "tools/core/tool_registry.h"
#include "tools/core/tool_result.h"

ToolResult RunMkdirTool(const std::string& args, const ToolContext& context);

DispatchOutcome ExecuteMkdirTool(const ToolInvocation& call, const ToolContext& context,
                                 const DispatchDeps& deps);
bool ValidateMkdirArgs(const std::string& args, std::string& error);
