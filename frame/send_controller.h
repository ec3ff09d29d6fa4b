#pragma once

// Sending from the composer: the Send handler (typed approval replies,
// slash commands, a remote model activated on send), the queue that holds a
// message while its local model loads and waits for its tool protocol, the
// send and stop controls, and the fireworks of "/yay". GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/timer.h>

#include "app/chat_target.h"

class AppState;
class ChatDisplay;
class ChatInputCtrl;
class ChatSession;
class FireworksAnimation;
class ModelService;
class ModelSwitcher;
class PendingAttachments;
class StatusDot;
class UiServices;
class wxButton;
class wxPanel;
class wxSizer;
class wxWindow;

class SendController {
public:
    static constexpr int kAnimationTimerId = 8000;
    static constexpr int kProtocolWaitTimerId = 8004;

    struct Parts {
        // The window: the timers' owner and the questions' parent.
        wxWindow* window = nullptr;
        wxButton* sendButton = nullptr;
        wxButton* stopButton = nullptr;
        ChatInputCtrl* input = nullptr;
        // Enabled only while nothing runs (attach, agent, settings, new chat).
        std::vector<wxButton*> idleButtons;
        wxSizer* inputRow = nullptr;
        wxPanel* inputPanel = nullptr;
        StatusDot* statusDot = nullptr;
        UiServices* ui = nullptr;
        AppState* app = nullptr;
        ModelService* models = nullptr;
        ModelSwitcher* switcher = nullptr;
        ChatSession* session = nullptr;
        ChatDisplay* display = nullptr;
        PendingAttachments* attachments = nullptr;
        std::function<bool()> windowBusy;
        std::function<bool()> closing;
        // The conversation controller is opening or saving a chat.
        std::function<bool()> conversationsBusy;
        std::function<void()> clearComposer;
        std::function<void()> focusComposer;
        // True when the text was a command the window handled.
        std::function<bool(const std::string& text, bool hasAttachments)> handleSlashCommand;
        std::function<ToolProtocol()> toolProtocol;
        // Records the protocol and shows it in the model pill's tooltip.
        std::function<void(ToolProtocol)> setToolProtocol;
    };

    explicit SendController(Parts parts);
    ~SendController();
    SendController(const SendController&) = delete;
    SendController& operator=(const SendController&) = delete;

    // Enter in the composer and the Send button.
    void Send();
    // The composer's text without leading blanks.
    std::string ComposerText() const;
    bool IsConversationModelReady() const;
    bool AnyOtherWindowBusyOnLocalServer() const;

    // Send and Stop, the composer and the idle buttons for a busy state.
    void ShowSendControls(bool busy, bool composerEnabled);
    // While an approval waits the composer takes typed answers and Stop denies.
    void SetApprovalPending(bool pending);

    // The message waiting for its model.
    bool SendQueued() const { return m_queuedSend; }
    bool QueuedAwaitingProtocol() const { return m_queuedReadyAwaitingProtocol; }
    const std::string& QueuedModelId() const { return m_queuedModelId; }
    // The queued model is ready: wait a bounded time for its tool protocol.
    void AwaitProtocolForQueued();
    void ClearQueuedPrompt();
    // Sends the composer's text unless another operation started meanwhile.
    void DispatchQueuedPrompt();

    bool FireworksRunning() const { return m_fireworks != nullptr; }
    void StartFireworks();
    void StopFireworks();

private:
    void QueueSend();
    void OnToolProtocolTimeout(wxTimerEvent& event);
    void OnAnimationTimer(wxTimerEvent& event);
    bool Closing() const { return m_parts.closing && m_parts.closing(); }
    void LayoutInputRow();

    Parts m_parts;
    bool m_queuedSend = false;
    bool m_queuedReadyAwaitingProtocol = false;
    std::string m_queuedModelId;
    wxTimer m_protocolWaitTimer;
    wxTimer m_animationTimer;
    std::unique_ptr<FireworksAnimation> m_fireworks;
};
