#pragma once

// The two gates a tool call passes before it runs: the folder-access card
// for a native file change outside the chat's write roots, and the approval
// card for tools that always ask and for PowerShell beyond the read-only
// profile. Both keep no state; the loop and the user's own runs call them
// in the same order (folder access first).

#include <sys/types.h>

#include <optional>
#include <string>

#include "tools/core/command_policy.h"
#include "tools/core/tool_block.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "tools/core/tool_run_result.h"

struct ApprovalRequest {
    std::string reason;
    std::string target;
    std::string preview;
    std::string grantFolder;  // folder access: the one folder approving grants
    // Cannot be undone: asks even when the chat trusts its tools.
    bool destructive = false;
    ToolBlock card;
};

// A py card shows this many lines of its code while folded.
inline constexpr size_t kFoldedCodeLines = 10;

inline constexpr size_t kApprovalPreviewBytes = 1200;

bool IsNativeFileChangeTool(const ToolInvocation& call);
// The path argument a native file change targets; false for other tools,
// an edit whose blocks do not parse, or an empty path.
bool ExtractFileChangeTarget(const ToolInvocation& call, std::string& target);
// True, with the folder-access card, when the change lies outside the
// working folder, the project, the Skills folder and every granted folder.
// The card is advisory: the changing tool checks its own roots again.
bool BuildFolderAccessRequest(const ToolInvocation& call, const ToolContext& context,
                              ApprovalRequest& request);
// `trusted`: the chat trusts its tools, so only what cannot be undone asks
// (a destructive PowerShell command, py code that deletes a tree or hands
// such a command to a shell).
bool BuildApprovalRequest(const ToolInvocation& call, const ToolContext& context, ApprovalRequest& request,
                          bool trusted = false);
// The places the destructive verdict resolves a command's paths against:
// the home folder, the working folder, the chat's write roots, and the key
// store and data folder.
CommandPlaces CommandPlacesOf(const ToolContext& context);
// The first kFoldedCodeLines lines of `code`, then "+N more lines".
std::string FoldedCodePreview(const std::string& code);
// The card's per-tool preview; sets what the call targets.
std::string BuildApprovalPreview(const ToolInvocation& call, const ToolContext& context, std::string& target);
// The install card says when pip would run as root; it asks geteuid(), or
// while one of these lives, takes the given user id instead (tests). GUI
// thread.
class ScopedInstallCardUserId {
public:
    explicit ScopedInstallCardUserId(uid_t userId);
    ~ScopedInstallCardUserId();
    ScopedInstallCardUserId(const ScopedInstallCardUserId&) = delete;
    ScopedInstallCardUserId& operator=(const ScopedInstallCardUserId&) = delete;

private:
    std::optional<uid_t> m_previous;
};

ToolRunResult MakeDeniedToolResult(const ToolInvocation& call, const std::string& text);
// The transcript card of a finished call.
ToolBlock ToolBlockFromResult(const ToolRunResult& result);
