#pragma once

// What a chat session asks of its window: the window's controls, the
// conversation's target and settings, and the prompts. The main window
// implements it; headless tests implement it with plain values. GUI thread
// only.

#include <string>

#include "agent/agent_event.h"
#include "app/chat_target.h"

class ChatSessionView {
public:
    virtual ~ChatSessionView() = default;

    // True once the window started closing: late events change nothing.
    virtual bool WindowClosing() const = 0;
    // Send or Stop shown, the composer and the other buttons enabled or
    // not; when idle again the composer gets the focus back.
    virtual void ShowBusy(bool busy) = 0;
    // An approval card waits: Stop declines, typed answers are read.
    virtual void EnterApprovalPending() = 0;
    // Nothing waits any more: the controls and the busy state back to idle.
    virtual void LeaveApprovalPending() = 0;
    virtual void FocusComposer() = 0;
    virtual void ClearComposer() = 0;
    // The per-turn save of the conversation file.
    virtual void SaveConversation() = 0;
    // The conversation written and flushed to the disk now, the file
    // replaced whole by a rename; false when it could not be written.
    virtual bool SaveConversationDurably() = 0;
    virtual void UpdateThinkingPill() = 0;
    virtual void UpdateContextMeter() = 0;
    // A request could not reach its server: the status dot goes dark.
    virtual void ShowConnectionLost() = 0;

    // The conversation's model and how to talk to it.
    virtual ChatTarget ResolveTarget() = 0;
    virtual std::string ActiveModelId() = 0;
    // The model switcher's own choice; empty when it follows the service's model.
    virtual std::string SelectedModelId() const = 0;
    virtual bool AgentMode() const = 0;
    virtual int AgentStepCap() const = 0;
    virtual ToolProtocol CurrentToolProtocol() const = 0;
    virtual int ContextBudgetTokens() const = 0;
    // The conversation gets its file path and folder, where the default
    // working folder lives.
    virtual void EnsureConversationPath() = 0;
    virtual std::string BuildSystemPromptAddendum() = 0;
    virtual std::string BuildAgentSystemPrompt() = 0;

    // The agent loop ended with `reason` (AgentStopReason) and the turn is saved.
    virtual void AgentLoopEnded(AgentStopReason reason) = 0;

    // The connection-setup command: opens the wizard for `provider` and
    // answers in one sentence what came of it. A view without windows has
    // no wizard.
    virtual std::string SetupConnection(const std::string& provider, const std::string& modelQuery) {
        (void)provider;
        (void)modelQuery;
        return "Connection setup is unavailable.";
    }
};
