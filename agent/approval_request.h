#pragma once

// The two gates a tool call passes before it runs: the folder-access card
// for a file change outside the chat's write roots, and the approval card
// for tools that always ask. Both keep no state.

#include <string>

#include "tools/core/tool_block.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "tools/core/tool_run_result.h"

struct ApprovalRequest {
    std::string reason;
    std::string target;
    std::string preview;
    std::string grant_folder;
    ToolBlock card;
};

bool IsNativeFileChangeTool(const ToolInvocation& call);
bool BuildFolderAccessRequest(const ToolInvocation& call, const ToolContext& context,
                              ApprovalRequest& request);
bool BuildApprovalRequest(const ToolInvocation& call, const ToolContext& context, ApprovalRequest& request);
ToolRunResult MakeDeniedToolResult(const ToolInvocation& call, const std::string& text);
// The transcript card of a finished call.
ToolBlock ToolBlockFromResult(const ToolRunResult& result);
