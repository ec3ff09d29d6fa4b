#pragma once

// The window's side of the one model service: its state events, the local
// server's ready and error events, the tool-protocol probe's answer, the
// tool protocol the window's model speaks, and the prompt prewarm of a new,
// empty chat. The events are posted to the window; Install binds them there.
// GUI thread only.

#include <functional>
#include <memory>
#include <string>

#include <wx/timer.h>

#include "app/chat_target.h"
#include "conversation/current_history.h"

class AppState;
class ChatDisplay;
class ChatInputCtrl;
class ChatSession;
class ContextMeterController;
class HeaderController;
class ModelService;
class ModelSwitcher;
class SendController;
class wxCommandEvent;
class wxThreadEvent;
class wxWindow;

class ModelEventsController {
public:
    struct Deps {
        // The events' target and the prewarm timer's owner.
        wxWindow* window = nullptr;
        std::shared_ptr<bool> alive;
        AppState* app = nullptr;
        ModelService* models = nullptr;
        ModelSwitcher* switcher = nullptr;
        HeaderController* header = nullptr;
        SendController* send = nullptr;
        ContextMeterController* contextMeter = nullptr;
        ChatSession* session = nullptr;
        ChatDisplay* display = nullptr;
        ChatInputCtrl* input = nullptr;
        CurrentHistory history;
        std::function<bool()> closing;
        std::function<bool()> windowBusy;
        std::function<bool()> agentMode;
        // The composer's text changed: its height and the context meter follow.
        std::function<void()> composerChanged;
        std::function<void()> updateContextMeter;
        std::function<std::string()> agentSystemPrompt;
    };

    explicit ModelEventsController(Deps deps);

    // Binds the model service's events and the prewarm timer on the window.
    void Install();
    // The start-up ask for the service's state (or the start-up model).
    void RequestModelState();

    ToolProtocol Protocol() const { return m_toolProtocol; }
    // Records `protocol` and shows it in the model pill's tooltip.
    void SetToolProtocol(ToolProtocol protocol);

    // A prewarm for `reason` a second from now.
    void SchedulePrewarm(const std::string& reason);
    // True when a prewarm was queued. The last outcome is the refusal text,
    // or the key of the queued prefix.
    bool MaybePrewarmPromptPrefix(const std::string& reason);
    const std::string& LastPrewarmOutcome() const { return m_lastPrewarmOutcome; }

private:
    void OnModelServiceState(wxCommandEvent& event);
    void OnServerReady(wxCommandEvent& event);
    void OnServerError(wxCommandEvent& event);
    void OnToolProtocolDetected(wxThreadEvent& event);
    bool FollowsServiceModel() const;
    bool Closing() const;

    Deps m_deps;
    ToolProtocol m_toolProtocol = kToolProtocolUnknown;
    wxTimer m_prewarmTimer;
    std::string m_prewarmReason;
    std::string m_lastPrewarmOutcome;
};
