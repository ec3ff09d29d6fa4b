// The window's session view and model-service events: the parts each is
// built from. The view is built before the session and the widgets, so it
// asks for each part at each use.

#include "frame/context_meter_controller.h"
#include "frame/conversation_controller.h"
#include "frame/header_controller.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "frame/settings_commands.h"
#include "frame/settings_texts.h"
#include "session/chat_session.h"
#include "widgets/chat_input_ctrl.h"

// The window, app and model service pointers are copied at once and must be set before this call.
// The session and widgets are reached through callables that read the member at each use, so they
// may give null until that part exists.
FrameSessionView::Parts MyFrame::SessionViewParts() {
    FrameSessionView::Parts parts;
    parts.window = this;
    parts.app = m_app;
    parts.models = m_modelService;
    parts.projectContext = &m_projectContext;
    parts.session = [this] { return m_session.get(); };
    parts.input = [this] { return m_input; };
    parts.statusDot = [this] { return m_statusDot; };
    parts.header = [this] { return m_header.get(); };
    parts.send = [this] { return m_send.get(); };
    parts.switcher = [this] { return m_modelSwitcher.get(); };
    parts.conversations = [this] { return m_conversations.get(); };
    parts.contextMeter = [this] { return m_contextMeter.get(); };
    parts.composer = [this] { return m_composer.get(); };
    parts.closing = [this] { return m_closing; };
    parts.windowBusy = [this] { return IsBusy(); };
    parts.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    // Until CreateModelEvents has run there is no controller to ask, so the protocol counts as
    // unknown.
    parts.toolProtocol = [this] { return m_modelEvents ? m_modelEvents->Protocol() : kToolProtocolUnknown; };
    parts.setupConnection = [this](const std::string& provider, const std::string& modelQuery) {
        return m_settingsCommands ? m_settingsCommands->SetupConnection(provider, modelQuery)
                                  : std::string(kSetupUnavailable);
    };
    return parts;
}

// Unlike the session view, this copies raw pointers to the switcher, header, send controller,
// meter, session and display. They must exist before the call and outlive the controller;
// replacing one later would leave it with the old pointer.
void MyFrame::CreateModelEvents() {
    ModelEventsController::Deps deps;
    deps.window = this;
    deps.alive = m_alive;
    deps.app = m_app;
    deps.models = m_modelService;
    deps.switcher = m_modelSwitcher.get();
    deps.header = m_header.get();
    deps.send = m_send.get();
    deps.contextMeter = m_contextMeter.get();
    deps.session = m_session.get();
    deps.display = m_display.get();
    deps.input = m_input;
    deps.history = m_history;
    deps.closing = [this] { return m_closing; };
    deps.windowBusy = [this] { return IsBusy(); };
    // The view is reached through the window at each call, not copied, so it only has to exist by
    // the time a callback runs.
    deps.agentMode = [this] { return m_view->AgentMode(); };
    // Builds a text event by hand so that the controller can trigger the same handling as typing
    // without knowing the input's handler.
    deps.composerChanged = [this] {
        wxCommandEvent changed(wxEVT_TEXT, m_input->GetId());
        OnInputTextChanged(changed);
    };
    deps.updateContextMeter = [this] { m_view->UpdateContextMeter(); };
    deps.agentSystemPrompt = [this] { return m_view->BuildAgentSystemPrompt(); };
    m_modelEvents = std::make_unique<ModelEventsController>(std::move(deps));
}

// Copies the button pointers as they stand, so a set taken before the buttons are created would
// not pick them up later. The set owns none of them.
MyFrame::Buttons MyFrame::ButtonSet() const {
    Buttons buttons;
    buttons.send = m_sendButton;
    buttons.stop = m_stopButton;
    buttons.newChat = m_newChatButton;
    buttons.attach = m_attachButton;
    buttons.agent = m_agentButton;
    buttons.sidebarToggle = m_sidebarToggleButton;
    buttons.settings = m_settingsButton;
    buttons.about = m_aboutButton;
    return buttons;
}
