// The window's widgets: header, body row of sidebar and chat column, and in
// the column the transcript, chip row, activity strip and input area.

#include <algorithm>
#include <memory>

#include <wx/button.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/glyphs.h"
#include "frame/context_meter_controller.h"
#include "frame/conversation_controller.h"
#include "frame/header_controller.h"
#include "frame/header_texts.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/project_menus.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/header_bar.h"
#include "widgets/input_area.h"
#include "widgets/status_dot.h"

namespace {

// Builds the window's widget tree and hands its pieces to the controllers that run them.
// BuildMainLayout adds the header, the strip and sidebar, and then the chat column. A controller
// is filled in after the widgets it works on, because it receives plain pointers to them. What may
// appear or change later, such as the model switcher or the closing flag, is passed as a lambda
// that reads the member when called. ReadConfigLong supplies the saved input height at the end, or
// the fallback when there is no config or entry.
long ReadConfigLong(const char* key, long fallback) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    long value = fallback;
    if (config) config->Read(key, &value, fallback);
    return value;
}

}  // namespace

// Only the exact name "dark" selects the assistant colour; any other theme gets the accent. The
// theme is read on each call, so the header's hoverColour lambda follows a theme change.
wxColour MyFrame::HoverColour() const {
    const ThemeData& theme = m_app->Theme();
    return theme.name == "dark" ? theme.assistantName : theme.accent;
}

// m_app, m_menus and m_composer are used unchecked, so they must be set before this runs.
void MyFrame::BuildMainLayout() {
    const ThemeData& theme = m_app->Theme();
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    HeaderBarWidgets header = BuildHeaderBar(this, mainSizer, theme);
    m_headerPanel = header.panel;
    m_titleLabel = header.title;
    m_modelPill = header.modelPill;
    m_pillOpenLabel = header.pillOpen;
    m_modelLabel = header.modelLabel;
    m_pillCloseLabel = header.pillClose;
    m_statusDot = header.statusDot;
    m_sidebarToggleButton = header.sidebarButton;
    m_newChatButton = header.newChatButton;
    m_settingsButton = header.settingsButton;
    m_aboutButton = header.aboutButton;
    m_headerRule = header.separator;

    // The sizer has to exist before the call below, which takes it by reference. What is added to
    // it there precedes the chat column, so the sidebar stands before the chat in the row.
    m_bodySizer = new wxBoxSizer(wxHORIZONTAL);
    m_menus->BuildStripAndSidebar(*mainSizer, *m_bodySizer);

    m_chatColumn =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_chatColumn->SetBackgroundColour(theme.background);
    auto* column = new wxBoxSizer(wxVERTICAL);

    m_chatCtrl = new ChatDisplayCtrl(m_chatColumn, wxEmptyString);
    m_chatCtrl->SetBackgroundColour(theme.background);
    m_chatCtrl->SetForegroundColour(theme.text);
    // Suppression is still on when the layout is done, so transcript text written while it lasts
    // is not recorded for undo.
    m_chatCtrl->BeginSuppressUndo();
    // Proportion 1 gives the transcript the column's spare height, while the activity strip, added
    // with 0, keeps its own.
    column->Add(m_chatCtrl, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

    InputAreaWidgets input = BuildInputArea(m_chatColumn, column, theme);
    m_inputPanel = input.panel;
    m_input = input.input;
    m_sendButton = input.sendButton;
    m_stopButton = input.stopButton;
    m_attachButton = input.attachButton;
    m_inputRowSizer = input.rowSizer;

    m_composer->BuildChipRow(m_chatColumn, column, theme);

    m_activityStrip = std::make_unique<ActivityStrip>(this, m_chatColumn, theme);
    // Inserting at the count minus one puts the strip just above the column's last item: with
    // three items the index is 2, and the former last item moves to 3. The transcript was added
    // above, so the count is at least 1 and the index cannot wrap.
    column->Insert(column->GetItemCount() - 1, m_activityStrip->Panel(), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    // The button is a child of the input panel, so it can only be made after BuildInputArea, and
    // it must exist before the header controller takes its pointer.
    m_agentButton = new wxButton(m_inputPanel, wxID_ANY, wxString::FromUTF8(GLYPH_ROBOT), wxDefaultPosition,
                                 wxSize(44, 46), wxBORDER_NONE);
    m_agentButton->SetBackgroundColour(theme.inputAreaBackground);
    m_agentButton->SetFont(wxFont(wxFontInfo(17).Family(wxFONTFAMILY_DEFAULT)));
    m_agentButton->SetToolTip(kAgentButtonTooltip);

    HeaderController::Parts headerParts;
    headerParts.thinkingLabel = header.thinkingPill;
    headerParts.protocolBadge = header.protocolLabel;
    headerParts.modelLabel = m_modelLabel;
    headerParts.modelPill = m_modelPill;
    headerParts.statusDot = m_statusDot;
    headerParts.agentButton = m_agentButton;
    headerParts.app = m_app;
    headerParts.history = m_history;
    // Fetched on each call instead of stored, so the controller also sees a switcher that is set
    // or replaced after the layout; the result may be null.
    headerParts.switcher = [this]() -> const ModelSwitcher* { return m_modelSwitcher.get(); };
    headerParts.windowBusy = [this] { return IsBusy(); };
    headerParts.closing = [this] { return m_closing; };
    headerParts.hoverColour = [this] { return HoverColour(); };
    headerParts.notice = [this](const std::string& text) { m_display->AppendSystemMessage(text); };
    headerParts.focusInput = [this] { m_input->SetFocus(); };
    headerParts.saveConversation = [this] {
        if (m_conversations) m_conversations->SaveConversation(true, false, true);
    };
    headerParts.schedulePrewarm = [this](const std::string& reason) {
        if (m_modelEvents) m_modelEvents->SchedulePrewarm(reason);
    };
    // The agent button takes the mode's colour here.
    m_header = std::make_unique<HeaderController>(std::move(headerParts));
    // The agent button goes directly behind the attach button: found at index 0, it puts the agent
    // button at 1. The loop must stop there, since the insertion shifts the items behind it. If
    // the attach button is not in the row, the agent button goes to the end.
    bool inserted = false;
    if (m_inputRowSizer) {
        for (size_t i = 0; i < m_inputRowSizer->GetItemCount(); ++i) {
            if (m_inputRowSizer->GetItem(i)->GetWindow() == m_attachButton) {
                m_inputRowSizer->Insert(i + 1, m_agentButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
                inserted = true;
                break;
            }
        }
        if (!inserted) m_inputRowSizer->Add(m_agentButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    }

    m_chatColumn->SetSizer(column);
    m_bodySizer->Add(m_chatColumn, 1, wxEXPAND);
    mainSizer->Add(m_bodySizer, 1, wxEXPAND);
    SetSizer(mainSizer);

    ContextMeterController::Parts meter;
    meter.window = this;
    meter.label = header.contextMeter;
    meter.header = m_headerPanel;
    meter.anchor = m_chatCtrl;
    meter.composer = m_input;
    meter.app = m_app;
    meter.models = m_modelService;
    meter.switcher = [this]() -> const ModelSwitcher* { return m_modelSwitcher.get(); };
    // A borrowed pointer: the session has to be created before the layout and stay alive as long
    // as the meter uses it.
    meter.session = m_session.get();
    meter.history = m_history;
    meter.ui = &m_ui;
    meter.alive = m_alive;
    meter.closing = [this] { return m_closing; };
    m_contextMeter = std::make_unique<ContextMeterController>(std::move(meter));

    m_contextMeterLabel = header.contextMeter;

    ComposerAttachments::Widgets composer;
    composer.input = m_input;
    composer.inputPanel = m_inputPanel;
    composer.inputRowSizer = m_inputRowSizer;
    composer.chatColumn = m_chatColumn;
    composer.resizeGrip = input.resizeGrip;
    composer.attachButton = m_attachButton;
    // Comes last because the struct collects widgets from the whole function. A height of 0 stands
    // for no saved value.
    m_composer->SetWidgets(composer, ReadConfigLong("InputAreaHeight", 0));
}
