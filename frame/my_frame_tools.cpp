// Tool commands typed by the user, "/cd", approvals and the tool context
// as the window's entry points (the session runs them), and the prompts.

#include "agent/system_prompts.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "platform/fs.h"
#include "session/skill_draft_turn.h"
#include "session/chat_session.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_registry.h"
#include "tools/files/grep_executor.h"
#include "widgets/chat_display.h"

void MyFrame::SaveIfConversationHasMessages() {
    m_session->SaveIfConversationHasMessages();
}

// ------------------------------------------------------- working directory

std::string MyFrame::GetToolWorkingDirectory() {
    return m_session->GetToolWorkingDirectory();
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
    return m_session->BuildToolContext();
}

// ----------------------------------------------------------------- prompts

std::string MyFrame::BuildSystemPromptAddendum() {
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
           m_session->SkillDraft().Design().BuildDesignPrompt();
}

std::string MyFrame::BuildAgentSystemPrompt() {
    SystemPromptInputs inputs;
    inputs.is_default_workspace = m_history->GetToolCwd().empty();
    inputs.working_dir = GetToolWorkingDirectory();
    inputs.project_context = m_projectContext.GetPromptContext();
    inputs.skill_design_context = m_session->SkillDraft().Design().BuildDesignPrompt();
    inputs.safety_summary = ToolRegistry::Instance().SafetySummary();
    return m_toolProtocol == kToolProtocolNative ? BuildNativeToolSystemPrompt(inputs)
                                                 : BuildXmlToolSystemPrompt(inputs);
}

// ------------------------------------------------------ the window's runs
// The runs, their approval wait and the answers live in the session.

void MyFrame::OnGrepResult(wxCommandEvent& event) {
    std::unique_ptr<wxClientData> data(event.GetClientObject());
    event.SetClientObject(nullptr);
    auto* grep = dynamic_cast<GrepResultClientData*>(data.get());
    if (!grep || m_closing) return;
    const bool cancelled = grep->Result().cancelled;
    m_session->OnAsyncToolResult("grep", MakeGrepRunResult(std::move(grep->Result())), cancelled);
}

void MyFrame::RunSlashToolCommand(const std::string& toolName, const std::string& arguments) {
    m_session->RunSlashToolCommand(toolName, arguments);
}

void MyFrame::RequestManualToolRun(const ToolInvocation& call, const ToolContext& context) {
    m_session->RequestManualToolRun(call, context);
}

void MyFrame::ExecuteManualInvocation(const ToolInvocation& call, const ToolContext& context) {
    m_session->ExecuteManualInvocation(call, context);
}

void MyFrame::TakePendingManualRun(ToolInvocation& call, ToolContext& context, std::string& folder) {
    m_session->TakePendingManualRun(call, context, folder);
}

void MyFrame::ApprovePendingManualTool(bool forThisChat) {
    m_session->ApprovePendingManualTool(forThisChat);
}

void MyFrame::DenyPendingManualTool(const std::string& text) {
    m_session->DenyPendingManualTool(text);
}

void MyFrame::EnterApprovalPending() {
    SetApprovalPending(true);
}

void MyFrame::LeaveApprovalPending() {
    SetApprovalPending(false);
}

bool MyFrame::ManualApprovalPending() const {
    return m_session->ManualApprovalPending();
}

// ---------------------------------------------------------------- answers

void MyFrame::ResolveApproval(bool approve, bool forChat) {
    m_session->ResolveApproval(approve, forChat);
}

bool MyFrame::CancelPendingApprovals() {
    return m_session->CancelPendingApprovals();
}
