// The thinking pill and its menu, the agent-mode button and the model pill's
// tooltip.

#include "frame/header_controller.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "app/glyphs.h"
#include "app/model_capabilities.h"
#include "conversation/chat_history.h"
#include "frame/context_meter.h"
#include "frame/header_texts.h"
#include "frame/model_switcher.h"
#include "frame/slash_commands.h"
#include "widgets/status_dot.h"

namespace {
// Keeps the thinking pill, its menu and the agent button in step with the conversation and the
// agent mode. A menu choice travels as an id, becomes a level again in the handler and ends in
// ApplyThinkingChoice, which stores it in the history, refreshes the pill, posts a notice and
// saves. The pill reads its level from the history, while the agent mode is held here and
// recolours the button when it changes. Ids are this base plus the level: Medium, level 4, is
// 8204.
constexpr int kThinkingMenuFirstId = 8200;
}

// `app` is dereferenced at once, so it must be set. The button is coloured last because its colour
// depends on the mode just read.
HeaderController::HeaderController(Parts parts) : m_parts(std::move(parts)) {
    m_agentMode = m_parts.app->Settings().agentDefaultOn;
    m_agentStepCap = ClampAgentSteps(m_parts.app->Settings().agentMaxToolSteps);
    RecolourAgentButton();
}

void HeaderController::Notice(const std::string& text) const {
    if (m_parts.notice) m_parts.notice(text);
}

void HeaderController::Install() {
    m_parts.thinkingLabel->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { ShowThinkingMenu(); });
    m_parts.thinkingLabel->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) { UpdateThinkingPill(); });
    wxButton* button = m_parts.agentButton;
    button->Bind(wxEVT_ENTER_WINDOW, [this, button](wxMouseEvent& event) {
        // With the mode on, the button keeps its colour from AgentButtonColour; the theme's text
        // colour marks the pointer only while the mode is off.
        if (!m_agentMode) button->SetForegroundColour(m_parts.app->Theme().text);
        button->Refresh();
        event.Skip();
    });
    button->Bind(wxEVT_LEAVE_WINDOW, [this, button](wxMouseEvent& event) {
        button->SetForegroundColour(AgentButtonColour());
        button->Refresh();
        event.Skip();
    });
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleAgentMode(); });
}

void HeaderController::ApplyTheme(const ThemeData& theme) {
    if (m_parts.thinkingLabel) m_parts.thinkingLabel->SetForegroundColour(theme.mutedText);
    m_parts.agentButton->SetBackgroundColour(theme.inputAreaBackground);
    m_parts.agentButton->SetForegroundColour(AgentButtonColour());
}

// Resolves the conversation's target afresh on each call. Before the switcher exists the answer is
// false, so Off is offered as usual.
bool HeaderController::IsThinkingOffUnsupported() const {
    const ModelSwitcher* switcher = m_parts.switcher ? m_parts.switcher() : nullptr;
    if (!switcher) return false;
    const ChatTarget target = switcher->ResolveTargetForConversation();
    return TargetRefusesThinkingOff(target);
}

void HeaderController::BuildThinkingMenu(wxMenu& menu) {
    const bool offUnsupported = IsThinkingOffUnsupported();
    struct Item {
        const char* label;
        int level;
    };
    const Item items[] = {
        {kThinkingAutoLabel, 0},   {offUnsupported ? kThinkingOffUnavailableLabel : kThinkingOffLabel, 2},
        {kThinkingOnLabel, 1},     {kThinkingLowLabel, 3},
        {kThinkingMediumLabel, 4}, {kThinkingHighLabel, 5}};
    ChatHistory* history = m_parts.history.get();
    const int current = history ? static_cast<int>(history->GetThinkLevel()) : -1;
    for (const Item& item : items) {
        wxMenuItem* entry = menu.AppendRadioItem(kThinkingMenuFirstId + item.level, item.label);
        if (item.level == current) entry->Check(true);
        if (item.level == 2 && offUnsupported) entry->Enable(false);
    }
    // The handler sits on the menu itself, so it serves both the popup and the model picker's
    // submenu. The state is tested again because it may have changed while the menu was open.
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        if (!m_parts.history || Closing() || WindowBusy()) return;
        const int level = event.GetId() - kThinkingMenuFirstId;
        if (level >= 0 && level <= 5) ApplyThinkingChoice(level);
    });
}

void HeaderController::ShowThinkingMenu() {
    if (!m_parts.history || Closing() || WindowBusy()) return;
    wxMenu menu;
    BuildThinkingMenu(menu);
    // PopupMenu returns once the menu is dismissed, so a menu on the stack is enough. The window
    // may have started closing meanwhile, hence the second test before the focus moves.
    m_parts.thinkingLabel->PopupMenu(&menu, wxPoint(0, m_parts.thinkingLabel->GetClientSize().y));
    if (!Closing() && m_parts.focusInput) m_parts.focusInput();
}

void HeaderController::AppendThinkingSubmenu(wxMenu& menu) {
    ChatHistory* history = m_parts.history.get();
    if (!history) return;
    // On the heap because the parent menu takes ownership in AppendSubMenu and deletes it.
    auto* submenu = new wxMenu;
    BuildThinkingMenu(*submenu);
    menu.AppendSubMenu(submenu,
                       ThinkingSubmenuLabel(ThinkingLevelTitle(static_cast<int>(history->GetThinkLevel()))),
                       kThinkingSubmenuHelp);
}

void HeaderController::ApplyThinkingChoice(int level) {
    ChatHistory* history = m_parts.history.get();
    if (!history) return;
    // Checked here too, although the menu disables the entry, because the model may have changed
    // since and this method can be called directly. A refusal leaves the level unchanged and saves
    // nothing.
    if (level == 2 && IsThinkingOffUnsupported()) {
        Notice(ThinkingOffUnsupportedText());
        return;
    }
    history->SetThinkLevel(static_cast<ThinkLevel>(level));
    UpdateThinkingPill();
    Notice(ThinkingSetText(ThinkingLevelName(level), level == 0));
    if (m_parts.saveConversation) m_parts.saveConversation();
}

void HeaderController::UpdateThinkingPill() {
    ChatHistory* history = m_parts.history.get();
    wxStaticText* pill = m_parts.thinkingLabel;
    if (!pill || !history) return;
    const wxString label = wxString::FromUTF8(GLYPH_MIDDLE_DOT " " +
                                              ThinkingLevelTitle(static_cast<int>(history->GetThinkLevel())));
    // UI update events arrive repeatedly, so an unchanged label must return early; otherwise the
    // header would be laid out again each time.
    if (pill->GetLabel() == label) return;
    pill->SetLabel(label);
    pill->Refresh();
    if (wxSizer* sizer = pill->GetContainingSizer()) sizer->Layout();
    if (m_parts.modelPill) m_parts.modelPill->Layout();
}

wxColour HeaderController::AgentButtonColour() const {
    // The condition groups as mode and callback together: the hover colour needs both, and
    // otherwise the muted text colour is used.
    return m_agentMode && m_parts.hoverColour ? m_parts.hoverColour() : m_parts.app->Theme().mutedText;
}

void HeaderController::RecolourAgentButton() {
    if (!m_parts.agentButton) return;
    m_parts.agentButton->SetForegroundColour(AgentButtonColour());
    m_parts.agentButton->Refresh();
}

void HeaderController::SetAgentMode(bool on) {
    if (on == m_agentMode) return;
    m_agentMode = on;
    RecolourAgentButton();
}

void HeaderController::ToggleAgentMode() {
    // Ignored while the window is busy, whereas SetAgentMode applies regardless and posts no
    // notice.
    if (WindowBusy()) return;
    m_agentMode = !m_agentMode;
    RecolourAgentButton();
    Notice(m_agentMode ? kAgentModeOnText : kAgentModeOffText);
    if (m_agentMode && m_parts.schedulePrewarm) m_parts.schedulePrewarm("agent mode on");
}

void HeaderController::UpdateModelTooltip(ToolProtocol protocol) {
    wxStaticText* badge = m_parts.protocolBadge;
    if (!badge) return;
    badge->SetLabel("");
    badge->SetMinSize(wxSize(0, -1));
    badge->Hide();
    wxStaticText* modelLabel = m_parts.modelLabel;
    const wxString tooltip = wxString::FromUTF8(
        ModelTooltipText(modelLabel ? modelLabel->GetLabel().utf8_string() : std::string(), protocol));
    if (modelLabel) modelLabel->SetToolTip(tooltip);
    if (m_parts.modelPill) m_parts.modelPill->SetToolTip(tooltip);
    if (m_parts.statusDot) m_parts.statusDot->SetToolTip(tooltip);
    // Hiding a control does not move its neighbours by itself, so the row and the container around
    // it are laid out again.
    if (wxWindow* parent = badge->GetParent()) {
        parent->Layout();
        if (wxWindow* grandparent = parent->GetParent()) grandparent->Layout();
    }
}

void HeaderController::ClearProtocolBadge() {
    wxStaticText* badge = m_parts.protocolBadge;
    if (!badge) return;
    badge->Hide();
    badge->SetLabel(wxString());
    if (wxWindow* parent = badge->GetParent()) parent->Layout();
}
