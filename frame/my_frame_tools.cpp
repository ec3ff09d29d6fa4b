// "/cd", the controls while an approval waits, and the system prompts. The
// user's tool runs and the answers to approvals are the session's.

#include "agent/system_prompts.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "platform/fs.h"
#include "session/skill_draft_turn.h"
#include "session/chat_session.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_registry.h"
#include "widgets/chat_display.h"

// ------------------------------------------------------- working directory

void MyFrame::HandleCdCommand(const std::string& argumentText) {
    // An argument made up of blanks trims to nothing and counts as a question about the current
    // directory.
    const std::string argument = TrimAsciiBlanks(argumentText);
    if (argument.empty()) {
        m_display->AppendSystemMessage("Working directory: " + m_session->GetToolWorkingDirectory() +
                                       "\nUsage: /cd <path>");
        return;
    }
    // The current tool directory is passed as the base for the argument. An empty result means
    // failure, and the message then shows the argument as typed because there is no resolved path
    // to show.
    const std::string resolved = ResolvePath(argument, m_session->GetToolWorkingDirectory());
    if (resolved.empty()) {
        m_display->AppendSystemMessage("Could not resolve path: " + argument);
        return;
    }
    if (!platform::IsDirectory(resolved)) {
        m_display->AppendSystemMessage("Not a directory: " + resolved);
        return;
    }
    // Set only after both checks, so a failed command leaves the earlier directory in force. The
    // save comes after it so that a conversation written now already holds the new directory.
    m_history->SetToolCwd(resolved);
    m_display->AppendSystemMessage("Working directory: " + resolved);
    m_session->SaveIfConversationHasMessages();
}

// ----------------------------------------------------------------- prompts

std::string MyFrame::BuildSystemPromptAddendum() {
    // The fixed guidance ends with a blank line, which keeps the Skill draft's design prompt a
    // separate paragraph. It promises a [Session context: ...] line in the latest user message, so
    // the code that writes that message must keep this form.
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

// Gathers history, session, project and draft state into one record and renders it for the tool
// protocol in use. Only the native protocol gets the native prompt; the others, the unknown one
// included, get the XML prompt.
std::string MyFrame::BuildAgentSystemPrompt() {
    SystemPromptInputs inputs;
    // The history's own directory is empty until one is set, for example by /cd, so emptiness
    // marks the default workspace. The directory to name in the prompt still comes from the
    // session.
    inputs.isDefaultWorkspace = m_history->GetToolCwd().empty();
    inputs.workingDir = m_session->GetToolWorkingDirectory();
    inputs.projectContext = m_projectContext.GetPromptContext();
    inputs.skillDesignContext = m_session->SkillDraft().Design().BuildDesignPrompt();
    inputs.safetySummary = ToolRegistry::Instance().SafetySummary();
    return m_toolProtocol == kToolProtocolNative ? BuildNativeToolSystemPrompt(inputs)
                                                 : BuildXmlToolSystemPrompt(inputs);
}

// ------------------------------------------------------ approval controls

void MyFrame::EnterApprovalPending() {
    SetApprovalPending(true);
}

// Undoes EnterApprovalPending through the same setter, so each wait that was entered has to end
// here.
void MyFrame::LeaveApprovalPending() {
    SetApprovalPending(false);
}
