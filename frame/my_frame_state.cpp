// A user-typed tool run's busy state, the project strip and the theme.

#include <wx/button.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "frame/send_controller.h"
#include "frame/context_meter_controller.h"
#include "frame/header_controller.h"
#include "frame/my_frame.h"
#include "widgets/header_bar.h"
#include "frame/project_menus.h"
#include "frame/slash_commands.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"

// Passes the start of a user's tool run to the session, refreshes the project strip through the
// menus, and recolours the window from the app's current theme. Recolouring sets panels, buttons
// and labels directly, hands the theme to the controllers that colour their own parts, and ends
// with one repaint and one layout. Some controls are tested for null, but the header controller,
// model events, status dot, chat column, composer, display and context meter are used directly, so
// they must exist before the theme is applied.
void MyFrame::BeginManualToolRun(const std::string& toolName) {
    m_session->BeginUserToolRun(toolName);
}

// Does nothing until the menus have been created, so early callers need no test of their own.
void MyFrame::RefreshProjectStrip() {
    if (m_menus) m_menus->UpdateProjectStrip();
}

void MyFrame::ApplyTheme() {
    const ThemeData& theme = m_app->Theme();
    SetBackgroundColour(theme.background);
    if (m_headerPanel) m_headerPanel->SetBackgroundColour(theme.headerBackground);
    // A missing button is skipped. The muted text colour is also what BindHover restores when the
    // pointer leaves, so the two places must agree.
    for (wxButton* button : {m_sidebarToggleButton, m_newChatButton, m_aboutButton}) {
        if (!button) continue;
        button->SetBackgroundColour(theme.headerBackground);
        button->SetForegroundColour(theme.mutedText);
        button->Refresh();
    }
    // Its state pictures (hover, focus, pressed) are drawn in the theme too.
    ApplySettingsButtonTheme(m_settingsButton, theme);
    if (m_titleLabel) m_titleLabel->SetForegroundColour(theme.text);
    if (m_modelPill) m_modelPill->SetBackgroundColour(theme.headerBackground);
    // The name takes the text colour and the labels around it the muted one, the same pair that
    // the pill's leave handler restores.
    if (m_modelLabel) m_modelLabel->SetForegroundColour(theme.text);
    for (wxStaticText* label : {m_pillOpenLabel, m_pillCloseLabel})
        if (label) label->SetForegroundColour(theme.mutedText);
    m_header->ApplyTheme(theme);
    m_header->UpdateModelTooltip(m_modelEvents->Protocol());
    if (m_headerRule) m_headerRule->SetBackgroundColour(theme.border);
    // The dot holds both colours and m_active is left alone, so a theme change does not alter the
    // state it shows.
    m_statusDot->m_activeColour = theme.accent;
    m_statusDot->m_inactiveColour = theme.mutedText;
    m_statusDot->Refresh();
    if (m_activityStrip) m_activityStrip->ApplyTheme(theme);
    if (m_menus) m_menus->ApplyTheme(theme);
    m_chatColumn->SetBackgroundColour(theme.background);
    m_chatCtrl->SetBackgroundColour(theme.background);
    m_composer->ApplyTheme(theme);
    m_inputPanel->SetBackgroundColour(theme.inputAreaBackground);
    m_attachButton->SetBackgroundColour(theme.inputAreaBackground);
    m_attachButton->SetForegroundColour(theme.mutedText);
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
