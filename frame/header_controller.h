#pragma once

// The header's own state: the thinking pill and its menu (the conversation's
// thinking level), the agent-mode button and the step cap of agent turns,
// and the model pill's tooltip with the tool protocol. The widgets belong
// to the window's tree; GUI thread only.

#include <functional>
#include <string>

#include <wx/colour.h>

#include "conversation/current_history.h"
#include "app/chat_target.h"

class AppState;
class ModelSwitcher;
class StatusDot;
class wxButton;
class wxMenu;
class wxPanel;
class wxStaticText;
struct ThemeData;

class HeaderController {
public:
    struct Parts {
        wxStaticText* thinkingLabel = nullptr;
        wxStaticText* protocolBadge = nullptr;
        wxStaticText* modelLabel = nullptr;
        wxPanel* modelPill = nullptr;
        StatusDot* statusDot = nullptr;
        wxButton* agentButton = nullptr;
        AppState* app = nullptr;
        CurrentHistory history;
        // The window's model switcher once it is built, else null.
        std::function<const ModelSwitcher*()> switcher;
        std::function<bool()> windowBusy;
        std::function<bool()> closing;
        // The colour a control takes under the pointer.
        std::function<wxColour()> hoverColour;
        // A line in the transcript.
        std::function<void(const std::string&)> notice;
        std::function<void()> focusInput;
        std::function<void()> saveConversation;
        // A prompt prewarm shortly, for `reason`.
        std::function<void(const std::string& reason)> schedulePrewarm;
    };

    // Takes the agent mode and step cap from the settings.
    explicit HeaderController(Parts parts);
    HeaderController(const HeaderController&) = delete;
    HeaderController& operator=(const HeaderController&) = delete;

    // The thinking pill's and the agent button's events.
    void Install();
    void ApplyTheme(const ThemeData& theme);

    // Thinking: 0 auto, 1 on, 2 off, 3 low, 4 medium, 5 high.
    bool IsThinkingOffUnsupported() const;
    void BuildThinkingMenu(wxMenu& menu);
    void ShowThinkingMenu();
    // The model picker's "Thinking (...)" submenu.
    void AppendThinkingSubmenu(wxMenu& menu);
    void ApplyThinkingChoice(int level);
    void UpdateThinkingPill();

    bool AgentMode() const { return m_agentMode; }
    // A new chat takes the default mode; the button follows.
    void SetAgentMode(bool on);
    void ToggleAgentMode();
    int AgentStepCap() const { return m_agentStepCap; }
    void SetAgentStepCap(int cap) { m_agentStepCap = cap; }
    wxColour AgentButtonColour() const;
    void RecolourAgentButton();

    // The protocol shows in the model pill's tooltip; the badge stays hidden.
    void UpdateModelTooltip(ToolProtocol protocol);
    void ClearProtocolBadge();

    wxStaticText* ThinkingLabel() const { return m_parts.thinkingLabel; }

private:
    bool Closing() const { return m_parts.closing && m_parts.closing(); }
    bool WindowBusy() const { return m_parts.windowBusy && m_parts.windowBusy(); }
    void Notice(const std::string& text) const;

    Parts m_parts;
    bool m_agentMode = false;
    int m_agentStepCap = 40;
};
