// Busy state, thinking level, agent mode and theme. The model service's
// events are in my_frame_model_events.cpp.

#include <Poco/Logger.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "app/events.h"
#include "app/glyphs.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/context_meter_controller.h"
#include "frame/my_frame.h"
#include "frame/slash_commands.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"

namespace {
constexpr int kThinkingMenuFirstId = 8200;
}

void MyFrame::ShowSendControls(bool busy, bool composerEnabled) {
    m_sendButton->Show(!busy);
    m_stopButton->Show(busy);
    m_input->Enable(composerEnabled);
    for (wxButton* button : {m_attachButton, m_agentButton, m_settingsButton, m_newChatButton})
        if (button) button->Enable(!busy);
    if (m_inputRowSizer) m_inputRowSizer->Layout();
    if (m_inputPanel) m_inputPanel->Layout();
}

void MyFrame::ShowBusy(bool busy) {
    ShowSendControls(busy, !busy);
    if (!busy) {
        if (m_input->IsEnabled()) m_input->SetFocus();
    }
}

void MyFrame::SetApprovalPending(bool pending) {
    if (m_display) m_display->SetInteractive(true);
    m_sendButton->Show(!pending);
    m_stopButton->Show(pending);
    m_input->Enable(true);
    for (wxButton* button : {m_attachButton, m_agentButton, m_settingsButton, m_newChatButton})
        if (button) button->Enable(!pending);
    m_session->SetApprovalPending(pending);
    if (m_inputRowSizer) m_inputRowSizer->Layout();
    m_input->SetFocus();
}

void MyFrame::BeginManualToolRun(const std::string& toolName) {
    m_session->SetBusy(BusyForTool(toolName));
    if (m_display) m_display->SetInteractive(false);
    ShowSendControls(true, false);
}

bool MyFrame::IsThinkingOffUnsupported() const {
    if (!m_modelSwitcher) return false;
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    return !target.isLocal && !target.imageOutput && target.reasoningDialect == kReasoningOpenAi &&
           target.modelId == "gpt-6-astra";
}

void MyFrame::BuildThinkingMenu(wxMenu& menu) {
    const bool offUnsupported = IsThinkingOffUnsupported();
    struct Item {
        const char* label;
        int level;
    };
    const Item items[] = {{"Auto (model default)", 0},
                          {offUnsupported ? "Off (unavailable for this model)" : "Off", 2},
                          {"On", 1},
                          {"Low", 3},
                          {"Medium", 4},
                          {"High", 5}};
    const int current = m_history ? static_cast<int>(m_history->GetThinkLevel()) : -1;
    for (const Item& item : items) {
        wxMenuItem* entry = menu.AppendRadioItem(kThinkingMenuFirstId + item.level, item.label);
        if (item.level == current) entry->Check(true);
        if (item.level == 2 && offUnsupported) entry->Enable(false);
    }
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        if (!m_history || m_closing || IsBusy()) return;
        const int level = event.GetId() - kThinkingMenuFirstId;
        if (level >= 0 && level <= 5) ApplyThinkingChoice(level);
    });
}

void MyFrame::ShowThinkingMenu() {
    if (!m_history || m_closing || IsBusy()) return;
    wxMenu menu;
    BuildThinkingMenu(menu);
    m_thinkingLabel->PopupMenu(&menu, wxPoint(0, m_thinkingLabel->GetClientSize().y));
    if (!m_closing) m_input->SetFocus();
}

void MyFrame::AppendThinkingSubmenu(wxMenu& menu) {
    if (!m_history) return;
    auto* submenu = new wxMenu;
    BuildThinkingMenu(*submenu);
    menu.AppendSubMenu(submenu,
                       "Thinking (" + ThinkingLevelTitle(static_cast<int>(m_history->GetThinkLevel())) + ")",
                       "Thinking override for this conversation");
}

void MyFrame::ApplyThinkingChoice(int level) {
    if (!m_history) return;
    if (level == 2 && IsThinkingOffUnsupported()) {
        m_display->AppendSystemMessage(
            "This model requires reasoning. Choose Low for the lowest effort, or Auto to use the model's "
            "default. "
            "The current thinking setting has not changed.");
        return;
    }
    m_history->SetThinkLevel(static_cast<ThinkLevel>(level));
    UpdateThinkingPill();
    std::string line = std::string("Thinking set to ") + ThinkingLevelName(level) +
                       " for this conversation. Applies to the next message.";
    if (level == 0) line += " Using the model's default.";
    m_display->AppendSystemMessage(line);
    if (m_conversations) m_conversations->SaveConversation(true, false, true);
}

void MyFrame::UpdateThinkingPill() {
    if (!m_thinkingLabel || !m_history) return;
    const wxString label = wxString::FromUTF8(
        GLYPH_MIDDLE_DOT " " + ThinkingLevelTitle(static_cast<int>(m_history->GetThinkLevel())));
    if (m_thinkingLabel->GetLabel() == label) return;
    m_thinkingLabel->SetLabel(label);
    m_thinkingLabel->Refresh();
    if (wxSizer* sizer = m_thinkingLabel->GetContainingSizer()) sizer->Layout();
    if (m_modelPill) m_modelPill->Layout();
}

void MyFrame::RecolourAgentButton() {
    m_agentButton->SetForegroundColour(AgentButtonColour());
    m_agentButton->Refresh();
}

void MyFrame::OnToggleAgentMode(wxCommandEvent&) {
    if (IsBusy()) return;
    m_agentMode = !m_agentMode;
    RecolourAgentButton();
    m_display->AppendSystemMessage(m_agentMode ? GLYPH_ROBOT
                                       " Agent mode ON. The model can use read/ls/open/grep/pwd/powershell."
                                               : GLYPH_ROBOT " Agent mode OFF.");
    if (m_agentMode) {
        m_prewarmReason = "agent mode on";
        m_prewarmTimer.StartOnce(1000);
    }
}

void MyFrame::UpdateModelTooltip(ToolProtocol protocol) {
    if (!m_protocolBadge) return;
    // The protocol shows in the tooltip only; the badge stays hidden.
    m_protocolBadge->SetLabel("");
    m_protocolBadge->SetMinSize(wxSize(0, -1));
    m_protocolBadge->Hide();
    const wxString tooltip = wxString::FromUTF8(
        ModelTooltipText(m_modelLabel ? m_modelLabel->GetLabel().utf8_string() : std::string(), protocol));
    if (m_modelLabel) m_modelLabel->SetToolTip(tooltip);
    if (m_modelPill) m_modelPill->SetToolTip(tooltip);
    if (m_statusDot) m_statusDot->SetToolTip(tooltip);
    if (wxWindow* parent = m_protocolBadge->GetParent()) {
        parent->Layout();
        if (wxWindow* grandparent = parent->GetParent()) grandparent->Layout();
    }
}

void MyFrame::RefreshProjectStrip() {
    UpdateProjectStrip();
}

void MyFrame::ApplyTheme() {
    const ThemeData& theme = m_app->Theme();
    SetBackgroundColour(theme.background);
    if (m_headerPanel) m_headerPanel->SetBackgroundColour(theme.headerBackground);
    for (wxButton* button : {m_sidebarToggleButton, m_newChatButton, m_aboutButton}) {
        if (!button) continue;
        button->SetBackgroundColour(theme.headerBackground);
        button->SetForegroundColour(theme.mutedText);
    }
    if (m_titleLabel) m_titleLabel->SetForegroundColour(theme.text);
    if (m_modelPill) m_modelPill->SetBackgroundColour(theme.headerBackground);
    if (m_modelLabel) m_modelLabel->SetForegroundColour(theme.text);
    for (wxStaticText* label : {m_thinkingLabel, m_pillOpenLabel, m_pillCloseLabel})
        if (label) label->SetForegroundColour(theme.mutedText);
    UpdateModelTooltip(m_toolProtocol);
    if (m_headerRule) m_headerRule->SetBackgroundColour(theme.border);
    m_statusDot->m_activeColour = theme.accent;
    m_statusDot->m_inactiveColour = theme.mutedText;
    m_statusDot->Refresh();
    if (m_activityStrip) m_activityStrip->ApplyTheme(theme);
    ApplyMenusTheme(theme);
    m_chatColumn->SetBackgroundColour(theme.background);
    m_chatCtrl->SetBackgroundColour(theme.background);
    m_chipPanel->SetBackgroundColour(theme.background);
    RebuildAttachmentChips();
    m_inputPanel->SetBackgroundColour(theme.inputAreaBackground);
    if (m_resizeGrip) m_resizeGrip->SetBackgroundColour(theme.border);
    m_attachButton->SetBackgroundColour(theme.inputAreaBackground);
    m_attachButton->SetForegroundColour(theme.mutedText);
    m_agentButton->SetBackgroundColour(theme.inputAreaBackground);
    m_agentButton->SetForegroundColour(AgentButtonColour());
    m_input->SetBackgroundColour(theme.inputBackground);
    m_input->SetForegroundColour(theme.text);
    m_sendButton->SetBackgroundColour(theme.accent);
    m_sendButton->SetForegroundColour(theme.accentText);
    m_stopButton->SetBackgroundColour(theme.danger);
    m_stopButton->SetForegroundColour(theme.dangerText);
    m_display->ApplyTheme(theme);
    m_contextMeter->ApplyTheme();
    Refresh();
    Layout();
}
