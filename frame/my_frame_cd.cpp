// "/cd": the working folder of the window's conversation. The user's tool
// runs and the answers to approvals are the session's.

#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/my_frame.h"
#include "frame/slash_command_texts.h"
#include "platform/fs.h"
#include "session/chat_session.h"
#include "tools/core/resolve_path.h"
#include "widgets/chat_display.h"

// ------------------------------------------------------- working directory

void MyFrame::HandleCdCommand(const std::string& argumentText) {
    const std::string argument = TrimAsciiBlanks(argumentText);
    if (argument.empty()) {
        m_display->AppendSystemMessage(CdUsageText(m_session->GetToolWorkingDirectory()));
        return;
    }
    const std::string resolved = ResolvePath(argument, m_session->GetToolWorkingDirectory());
    if (resolved.empty()) {
        m_display->AppendSystemMessage(CdUnresolvedText(argument));
        return;
    }
    if (!platform::IsDirectory(resolved)) {
        m_display->AppendSystemMessage(CdNotADirectoryText(resolved));
        return;
    }
    m_history->SetToolCwd(resolved);
    m_display->AppendSystemMessage(WorkingDirectoryText(resolved));
    m_session->SaveIfConversationHasMessages();
}
