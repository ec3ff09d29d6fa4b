#pragma once

// The header's context meter, the context report and the heads-up display
// that shows it: the cached estimate of the open conversation, the label's
// text, colour and tooltip, and the display's life beside its window (it
// follows the window's moves, size and iconizing). GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <wx/string.h>
#include <wx/timer.h>

#include "conversation/current_history.h"
#include "frame/context_meter.h"
#include "frame/context_report.h"

class AppState;
class ChatInputCtrl;
class ChatSession;
class ContextHud;
class ModelService;
class ModelSwitcher;
class UiServices;
class wxFrame;
class wxPanel;
class wxStaticText;
class wxWindow;

class ContextMeterController {
public:
    struct Parts {
        wxFrame* window = nullptr;
        wxStaticText* label = nullptr;
        wxPanel* header = nullptr;
        // The transcript, which the display sits over.
        wxWindow* anchor = nullptr;
        ChatInputCtrl* composer = nullptr;
        AppState* app = nullptr;
        ModelService* models = nullptr;
        // The window's model switcher once it is built, else null.
        std::function<const ModelSwitcher*()> switcher;
        ChatSession* session = nullptr;
        CurrentHistory history;
        UiServices* ui = nullptr;
        std::shared_ptr<bool> alive;
        std::function<bool()> closing;
    };

    explicit ContextMeterController(Parts parts);
    ~ContextMeterController();
    ContextMeterController(const ContextMeterController&) = delete;
    ContextMeterController& operator=(const ContextMeterController&) = delete;

    // The label's and the window's events, the first figures, and the
    // display again when it was open at the last exit.
    void Install();

    // The meter's figures for the next request; refreshes the cached estimate.
    ContextUsage ComputeUsage();
    int64_t EstimateHistoryTokens(ChatHistory* history, int window, bool* capped);
    // Forgets the server count and the statistics of the previous
    // conversation or model.
    void ResetUsage();
    // Label, colour and tooltip of the meter; then refreshes an open display.
    void Update();
    ContextSnapshot BuildSnapshot();
    void ToggleHud();
    void HideHud();
    void RefreshHud();
    std::function<void()> MakeOpenLogAction();
    // Theme change: new colours for the meter and an open display.
    void ApplyTheme();

    // Read access for tests.
    ContextHud* HudWindow() const { return m_hud; }
    wxStaticText* Label() const { return m_parts.label; }
    const wxString& Text() const { return m_text; }
    const wxString& Tooltip() const { return m_tooltip; }
    bool HudFollowTimerRunning() const { return m_hudFollowTimer.IsRunning(); }

private:
    int ContextWindowTokens() const;
    void OnHudFollowTimer();
    bool Closing() const { return m_parts.closing && m_parts.closing(); }
    // Runs `action` later unless the window closed meanwhile.
    void Later(std::function<void()> action);

    Parts m_parts;
    int64_t m_estimatedTokens = 0;
    bool m_estimateElided = false;
    ChatHistory* m_estimatedHistory = nullptr;
    uint64_t m_estimatedChangeCounter = 0;
    bool m_hover = false;
    wxString m_text;
    wxString m_tooltip;
    ContextHud* m_hud = nullptr;
    wxTimer m_hudFollowTimer;
};
