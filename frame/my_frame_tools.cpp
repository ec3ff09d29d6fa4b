// Tool commands typed by the user, approvals and the tool context.

#include <Poco/Logger.h>

#include "agent/agent_loop.h"
#include "agent/approval_request.h"
#include "agent/system_prompts.h"
#include "agent/tool_result_controller.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "session/model_ids.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/tool_context_parts.h"
#include "session/chat_session.h"
#include "models/model_service.h"
#include "platform/fs.h"
#include "projects/skill_design_session.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_registry.h"
#include "widgets/chat_display.h"

namespace {

constexpr int kDefaultToolTimeoutMs = 300000;
constexpr int kRemoteContextTokens = 262144;

}  // namespace

void MyFrame::SaveIfConversationHasMessages() {
    if (m_conversations && m_history && !m_history->GetMessages().empty())
        m_conversations->SaveConversation(true, false, true);
}

// ------------------------------------------------------- working directory

std::string MyFrame::GetToolWorkingDirectory() {
    if (!m_history->GetToolCwd().empty()) return m_history->GetToolCwd();
    EnsureConversationPath();
    const std::string path = m_history->GetFilePath();
    const std::string directory = JoinPath(GetConversationFolder(path), "Workspace");
    if (path != m_workspacePathPrepared && MakeUserDirs(directory)) m_workspacePathPrepared = path;
    return directory;
}

void MyFrame::HandleCdCommand(const std::string& argumentText) {
    const std::string argument = TrimAsciiBlanks(argumentText);
    if (argument.empty()) {
        m_display->AppendSystemMessage("Working directory: " + GetToolWorkingDirectory() +
                                       "\nUsage: /cd <path>");
        return;
    }
    const std::string resolved = ResolvePath(argument, GetToolWorkingDirectory());
    if (resolved.empty()) {
        m_display->AppendSystemMessage("Could not resolve path: " + argument);
        return;
    }
    if (!platform::IsDirectory(resolved)) {
        m_display->AppendSystemMessage("Not a directory: " + resolved);
        return;
    }
    m_history->SetToolCwd(resolved);
    m_display->AppendSystemMessage("Working directory: " + resolved);
    SaveIfConversationHasMessages();
}

ToolContext MyFrame::BuildToolContext() {
    ToolContext context;
    // Only the connection-setup tool calls back into the window, and that
    // tool has not landed: the callback answers that it is unavailable.
    context.connectionSetup = [](const std::string&, const std::string&) {
        return std::string("Connection setup is unavailable.");
    };
    context.working_dir = GetToolWorkingDirectory();
    context.timeout_ms = m_history->GetToolTimeoutMs() != 0 ? static_cast<int>(m_history->GetToolTimeoutMs())
                                                            : kDefaultToolTimeoutMs;
    std::string modelId = m_modelSwitcher ? m_modelSwitcher->m_currentModelId : std::string();
    if (modelId.empty() && m_modelService) modelId = m_modelService->m_model;
    if (IsRemoteModelId(modelId))
        context.context_tokens = kRemoteContextTokens;
    else
        context.context_tokens = m_app->m_contextLength < 1 ? 8192 : m_app->m_contextLength;
    context.owner = this;
    context.owner_alive = m_alive;
    context.history = m_history.get();
    if (!m_history->GetProjectId().empty() && !m_history->GetProjectRoot().empty()) {
        context.project_id = m_history->GetProjectId();
        context.project_name = m_history->GetProjectName();
        context.project_root = m_history->GetProjectRoot();
    }
    context.skills_folder = JoinPath(GetUserRootDir(), "Skills");
    context.granted_write_roots = m_history->GetGrantedWriteRoots();
    FillToolStoreGuardAndResolvers(context);
    return context;
}

// ----------------------------------------------------------------- prompts

std::string MyFrame::BuildSystemPromptAddendum() {
    // The project sections join here once the project context cache lands.
    return std::string(
               "The latest user message begins with a [Session context: ...] line containing the current "
               "local date and "
               "time. Treat that as the present moment; never assume today's date from memory.\nTo connect "
               "an AI "
               "provider, the user opens Settings > Connections. API keys belong only in that dialog, never "
               "chat.\n"
               "Corvantis has persistent in-app reminders. In normal (non-agent) mode you cannot invoke the "
               "reminder "
               "tool yourself; if the user asks to set one, tell them to enable Agent mode, or they can use "
               "/reminder_create directly.\n\n") +
           (m_skillDesign ? m_skillDesign->BuildDesignPrompt() : std::string());
}

std::string MyFrame::BuildAgentSystemPrompt() {
    SystemPromptInputs inputs;
    inputs.working_directory_is_default = m_history->GetToolCwd().empty();
    inputs.working_directory = GetToolWorkingDirectory();
    if (m_skillDesign) inputs.skill_design = m_skillDesign->BuildDesignPrompt();
    inputs.tool_safety_summary = ToolRegistry::Instance().SafetySummary();
    return m_toolProtocol == kToolProtocolNative ? BuildNativeToolSystemPrompt(inputs)
                                                 : BuildXmlToolSystemPrompt(inputs);
}

// ------------------------------------------------------ the window's runs

void MyFrame::RunSlashToolCommand(const std::string& toolName, const std::string& arguments) {
    ToolInvocation call;
    call.name = toolName;
    call.args = arguments;
    call.valid = ValidateToolNameAndArgs(toolName, arguments, call.error);
    RequestManualToolRun(call, BuildToolContext());
}

void MyFrame::RequestManualToolRun(const ToolInvocation& call, const ToolContext& context) {
    const bool preApproved = m_history->IsToolPreApproved(call.name);
    ApprovalRequest request;
    const bool folderAccess = BuildFolderAccessRequest(call, context, request);
    if (!folderAccess && (preApproved || !BuildApprovalRequest(call, context, request))) {
        ExecuteManualInvocation(call, context);
        return;
    }
    if (m_manualApprovalPending || (Agent() && Agent()->HasPendingApproval())) {
        m_display->AppendSystemMessage("Approval is already pending. Use the buttons above to respond.");
        return;
    }
    m_pendingManualInvocation = call;
    m_pendingManualContext = context;
    m_pendingManualFolder = folderAccess ? request.grant_folder : std::string();
    m_manualApprovalPending = true;
    ToolBlock card = request.card;
    card.requires_approval = true;
    m_display->AppendToolBlock(card, false);
    EnterApprovalPending();
}

void MyFrame::ExecuteManualInvocation(const ToolInvocation& call, const ToolContext& context) {
    const DispatchOutcome outcome = InvokeRegisteredTool(call, context, DispatchDeps());
    m_toolResults->RecordToolResult(outcome.result);
    SaveIfConversationHasMessages();
}

void MyFrame::TakePendingManualRun(ToolInvocation& call, ToolContext& context, std::string& folder) {
    call = std::move(m_pendingManualInvocation);
    context = std::move(m_pendingManualContext);
    folder = std::move(m_pendingManualFolder);
    m_pendingManualInvocation = ToolInvocation();
    m_pendingManualContext = ToolContext();
    m_pendingManualFolder.clear();
    m_manualApprovalPending = false;
    SetApprovalPending(false);
}

void MyFrame::ApprovePendingManualTool(bool forThisChat) {
    if (!m_manualApprovalPending) return;
    ToolInvocation call;
    ToolContext context;
    std::string folder;
    TakePendingManualRun(call, context, folder);
    if (!folder.empty()) {
        if (m_history->AddGrantedWriteRoot(folder)) {
            RequestManualToolRun(call, BuildToolContext());  // the tool's own card may follow
        } else {
            m_toolResults->RecordToolResult(
                MakeDeniedToolResult(call, "Folder access could not be granted. Tool was not executed."));
        }
        return;
    }
    if (forThisChat) m_history->TrustAllTools();
    ExecuteManualInvocation(call, context);
}

void MyFrame::DenyPendingManualTool(const std::string& text) {
    if (!m_manualApprovalPending) return;
    m_display->RemoveApprovalCard();
    ToolInvocation call;
    ToolContext context;
    std::string folder;
    TakePendingManualRun(call, context, folder);
    m_toolResults->RecordToolResult(MakeDeniedToolResult(call, text));
    SaveIfConversationHasMessages();
}

void MyFrame::EnterApprovalPending() {
    SetApprovalPending(true);
}

// ---------------------------------------------------------------- answers

void MyFrame::ResolveApproval(bool approve, bool forChat) {
    // Typed replies lose the card's buttons as clicks do.
    m_display->RemoveApprovalCard();
    const bool loopPending = Agent() && Agent()->IsActive() && Agent()->HasPendingApproval();
    if (!m_manualApprovalPending && !loopPending) {
        // A stale answer trusts nothing and runs nothing.
        if (m_session->Busy() == SessionBusy::Approval) SetApprovalPending(false);
        m_display->AppendSystemMessage("No approval is pending.");
        return;
    }
    const bool folderPending = (m_manualApprovalPending && !m_pendingManualFolder.empty()) ||
                               (loopPending && Agent()->PendingIsFolderAccess());
    if (approve && forChat && !folderPending) {
        const std::string key = NormalizeConversationKey(m_history->GetFilePath());
        if (!key.empty()) m_services.windows->m_trustedConversations.insert(key);
    }
    if (m_manualApprovalPending) {
        if (approve)
            ApprovePendingManualTool(forChat);
        else
            DenyPendingManualTool("Denied by user. Tool was not executed.");
        return;
    }
    SetApprovalPending(false);
    if (!approve) {
        Agent()->DenyPending();
        return;
    }
    Agent()->ApprovePending(forChat);
}

bool MyFrame::CancelPendingApprovals() {
    if (m_manualApprovalPending) {
        DenyPendingManualTool("Cancelled by user before approval. Tool was not executed.");
        return true;
    }
    m_display->RemoveApprovalCard();
    if (Agent() && Agent()->IsActive() && Agent()->HasPendingApproval()) {
        Agent()->CancelPendingApproval();
        return true;
    }
    SetApprovalPending(false);
    return false;
}
