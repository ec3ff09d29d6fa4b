#pragma once

// What a chat session tells its window, and the one question it asks: the
// inputs of a turn, once when the turn starts. Whether the window is closing
// is the session's alive token, never a call. The main window implements it;
// headless tests implement it with plain values. GUI thread only.

#include <string>

#include "agent/agent_event.h"
#include "session/turn_inputs.h"

class ChatSessionView {
public:
    virtual ~ChatSessionView() = default;

    // Send or Stop shown, the composer and the other buttons enabled or
    // not; when idle again the composer gets the focus back.
    virtual void ShowBusy(bool busy) = 0;
    // An approval card waits (Stop declines, typed answers are read), or
    // nothing waits any more and the controls are back to idle.
    virtual void ShowApprovalPending(bool pending) = 0;
    // The user's line is in the transcript: the composer empties.
    virtual void ClearComposer() = 0;
    // The per-turn save of the conversation file.
    virtual void SaveConversation() = 0;
    // The conversation written and flushed to the disk now, the file
    // replaced whole by a rename; false when it could not be written.
    virtual bool SaveConversationDurably() = 0;
    // The conversation's thinking level changed.
    virtual void UpdateThinkingPill() = 0;
    // New figures for the meter (the server's count, the turn's end).
    virtual void UpdateContextMeter() = 0;
    // A request could not reach its server: the status dot goes dark.
    virtual void ShowConnectionLost() = 0;
    // A Skill was saved: the prompt's Skills text and the project strip
    // look again now, not when their snapshot runs out.
    virtual void SkillsChanged() = 0;

    // The inputs of the turn that starts now; the session fills in the
    // working folder.
    virtual TurnInputs AskTurnInputs() = 0;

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
