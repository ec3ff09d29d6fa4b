#pragma once

// The window as its chat session's view: the composer's focus and clearing,
// the busy and approval controls, the status dot, a turn's inputs (target,
// model, agent mode, protocol, budget, step cap, project text), the per-turn
// save, the Skills changed, and the model switch a saved connection holds
// until the agent turn ends. Made before the session and the widgets, it
// looks each part up at each use, and one not made yet answers with the
// idle default. GUI thread only.

#include <functional>
#include <string>

#include "session/chat_session_view.h"

class AppState;
class ChatInputCtrl;
class ChatSession;
class ComposerAttachments;
class ContextMeterController;
class ConversationController;
class HeaderController;
class ModelService;
class ModelSwitcher;
class ProjectContextCache;
class SendController;
class StatusDot;
class wxWindow;

class FrameSessionView : public ChatSessionView {
public:
    struct Parts {
        // Raised when the composer takes the focus.
        wxWindow* window = nullptr;
        AppState* app = nullptr;
        ModelService* models = nullptr;
        ProjectContextCache* projectContext = nullptr;
        std::function<ChatSession*()> session;
        std::function<ChatInputCtrl*()> input;
        std::function<StatusDot*()> statusDot;
        std::function<HeaderController*()> header;
        std::function<SendController*()> send;
        std::function<ModelSwitcher*()> switcher;
        std::function<ConversationController*()> conversations;
        std::function<ContextMeterController*()> contextMeter;
        std::function<ComposerAttachments*()> composer;
        std::function<bool()> closing;
        // The window busy with something of its own (a benchmark, a
        // conversation opening), and the project strip refreshed.
        std::function<bool()> windowBusy;
        std::function<void()> refreshProjectStrip;
        std::function<ToolProtocol()> toolProtocol;
        std::function<std::string(const std::string&, const std::string&)> setupConnection;
    };

    explicit FrameSessionView(Parts parts);

    void ShowBusy(bool busy) override;
    void ShowApprovalPending(bool pending) override;
    void ClearComposer() override;
    void SaveConversation() override;
    bool SaveConversationDurably() override;
    void UpdateThinkingPill() override;
    void UpdateContextMeter() override;
    void ShowConnectionLost() override;
    void SkillsChanged() override;
    TurnInputs AskTurnInputs() override;
    void AgentLoopEnded(AgentStopReason reason) override;
    std::string SetupConnection(const std::string& provider, const std::string& modelQuery) override;

    // The window's own uses of the same parts.
    void FocusComposer();
    bool AgentMode() const;
    int AgentStepCap() const;
    ToolProtocol CurrentToolProtocol() const;
    // The agent prompt a turn would start with now (the prompt prewarm's).
    std::string BuildAgentSystemPrompt();

    // The model a saved connection handed back, applied when the agent turn ends.
    void DeferModelSwitch(const std::string& selection) { m_deferredModelSwitch = selection; }
    const std::string& DeferredModelSwitch() const { return m_deferredModelSwitch; }

private:
    bool Closing() const { return m_parts.closing && m_parts.closing(); }
    TurnInputs Inputs(bool withProjectContext);

    Parts m_parts;
    std::string m_deferredModelSwitch;
};
