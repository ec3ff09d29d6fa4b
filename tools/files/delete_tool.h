#pragma once

// delete: one file or one empty folder inside the write roots, removed
// relative to the held folder. Never a folder's contents, never the working
// folder, the project root or a granted root itself.

#include <string>

#include "tools/core/tool_registry.h"
#include "tools/core/tool_result.h"

ToolResult RunDeleteTool(const std::string& args, const ToolContext& context);

// True when both are not empty and equal once trailing "/" are removed
// (exactly: the file system is case-sensitive).
bool IsSamePath(const std::string& a, const std::string& b);

// Entries of the folder `name` inside `dirFd`, counting at most 16; 0 when
// it cannot be listed.
int CountDirectoryEntries(int dirFd, const std::string& name);

DispatchOutcome ExecuteDeleteTool(const ToolInvocation& call, const ToolContext& context,
                                  const DispatchDeps& deps);
bool ValidateDeleteArgs(const std::string& args, std::string& error);
