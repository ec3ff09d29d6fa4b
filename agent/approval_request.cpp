#include "agent/approval_request.h"

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_registry.h"

namespace {

std::string ToolTitle(const ToolInvocation& call) {
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    if (spec && !spec->display_name.empty()) return spec->display_name;
    return call.name.empty() ? "Tool" : call.name;
}

std::string TargetOf(const ToolInvocation& call) {
    const std::string args = TrimToolCallText(call.args);
    if (call.name == "mkdir" || call.name == "delete") return args;
    if (call.name == "edit" && args.find("<<<NEW>>>") == std::string::npos) return std::string();
    return args.substr(0, args.find_first_of("\r\n"));
}

}  // namespace

bool IsNativeFileChangeTool(const ToolInvocation& call) {
    for (const char* name : {"write", "overwrite_file", "write_powershell_script", "edit", "mkdir", "delete"})
        if (call.name == name) return true;
    return false;
}

bool BuildFolderAccessRequest(const ToolInvocation& call, const ToolContext& context,
                              ApprovalRequest& request) {
    request = ApprovalRequest();
    if (!call.valid || !IsNativeFileChangeTool(call) || context.working_dir.empty()) return false;
    const std::string target = TargetOf(call);
    if (target.empty()) return false;
    const std::string resolved = ResolvePath(target, context.working_dir);
    if (resolved.empty()) return false;
    if (IsPathWithin(resolved, context.working_dir)) return false;
    if (!context.project_root.empty() && IsPathWithin(resolved, context.project_root)) return false;
    if (!context.skills_folder.empty() && IsPathWithin(resolved, context.skills_folder)) return false;
    for (const std::string& root : context.granted_write_roots)
        if (!root.empty() && IsPathWithin(resolved, root)) return false;
    std::string folder = ParentDirectory(resolved);
    if (folder.empty()) return false;
    if (folder == "/") folder = resolved;  // never offer the whole file system
    request.reason =
        "The requested native file change is outside this chat's current writable workspace, attached "
        "project, "
        "Skills folder, and previously granted folders.";
    request.target = resolved;
    request.grant_folder = folder;
    ToolBlock& card = request.card;
    card.icon = GLYPH_LOCK;
    card.title = "Folder Access Required";
    card.chips = {"pending", "write root"};
    card.command_echo = FormatToolCallPreview(call);
    card.approval_kind = kFolderAccessApproval;
    card.body =
        "Native editing access is required for this folder.\n\nRequested target: " + resolved +
        "\nFolder to grant: " + folder +
        "\n\nGranting access adds only this exact folder to the current chat's native write roots. The grant "
        "is not saved to the conversation file and is cleared when Corvantis restarts.\n\nThis folder grant "
        "does not approve a destructive action. If the requested tool normally requires approval, its "
        "regular review card appears next. PowerShell is not used as a workaround.\n\nChoose Grant Folder "
        "for Chat to continue, or Cancel. You can also attach the project from the Project menu for durable "
        "project context.";
    return true;
}

bool BuildApprovalRequest(const ToolInvocation& call, const ToolContext& context, ApprovalRequest& request) {
    request = ApprovalRequest();
    if (!call.valid) return false;
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    if (!spec || spec->policy.kind != ToolPolicyKind::ApprovalCard) return false;
    if (call.name == "delete") {
        request.reason =
            "This tool can permanently remove a file or empty directory. The action cannot be undone.";
        request.target = ResolvePath(call.args, context.working_dir);
        request.preview =
            "Target: " + request.target +
            "\nWarning: this removes the file or empty directory if the tool's safety checks pass.";
    } else {
        request.reason = "This tool performs a destructive or irreversible action.";
        request.target = TrimToolCallText(call.args);
    }
    const std::string title = ToolTitle(call);
    ToolBlock& card = request.card;
    card.icon = GLYPH_WARNING;
    card.title = "Approval Required";
    card.chips = {"pending", title};
    card.command_echo = FormatToolCallPreview(call);
    card.approval_kind = 0;
    card.body = "Approval required: " + title + (request.target.empty() ? "" : " " + request.target) +
                "\n\nReason: " + request.reason + (request.preview.empty() ? "" : "\n\n" + request.preview) +
                "\n\nApprove options:\n  approve       Trust tools for this chat until Corvantis restarts.\n"
                "  approve once  Approve only this action.\n  deny          Cancel.\nSlash forms also work.";
    return true;
}

ToolRunResult MakeDeniedToolResult(const ToolInvocation& call, const std::string& text) {
    ToolRunResult result;
    result.tool_name = call.name.empty() ? "tool" : call.name;
    result.raw_call_text = call.raw_text;
    result.tool_call_id = call.tool_call_id;
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    result.icon = spec && !spec->icon.empty() ? spec->icon : GLYPH_WARNING;
    result.title = ToolTitle(call);
    result.command_echo = FormatToolCallPreview(call);
    result.chips = {"denied"};
    result.body = text.empty() ? "Denied by user. Tool was not executed." : text;
    return result;
}

ToolBlock ToolBlockFromResult(const ToolRunResult& result) {
    ToolBlock block;
    block.icon = result.icon;
    block.title = result.title.empty() ? result.tool_name : result.title;
    block.chips = result.chips;
    block.command_echo = result.command_echo;
    block.body = result.body;
    block.error = result.error;
    block.detail = result.detail;
    block.presented_files = result.presented_files;
    return block;
}
