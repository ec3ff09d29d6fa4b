// The window's side of its settings, about, update and connection-setup
// commands: it builds their controller from its parts. The session's
// connection-setup command reaches it through the view.

#include "app/app_state.h"
#include "app/window_registry.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/header_controller.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "frame/settings_commands.h"
#include "frame/settings_texts.h"
#include "session/chat_session.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"

// Fills a record of pointers and callbacks and moves it into the SettingsCommands object that the
// window then owns. The pointers taken with get() are copied at this moment, so the model
// switcher, conversations, context meter, display and session must already exist, and replacing
// one of them later would leave the controller holding the old address. The callbacks capture the
// window and read its members when they are called, so the busy and closing answers are current at
// each call. The window must outlive the controller's use of them.
void MyFrame::CreateSettingsCommands() {
    SettingsCommands::Deps deps;
    deps.window = this;
    deps.ui = &m_ui;
    deps.app = m_app;
    deps.modelService = m_modelService;
    deps.switcher = m_modelSwitcher.get();
    deps.conversations = m_conversations.get();
    deps.contextMeter = m_contextMeter.get();
    deps.display = m_display.get();
    deps.session = m_session.get();
    deps.history = m_history;
    deps.chatCtrl = m_chatCtrl;
    deps.composer = m_input;
    deps.isBusy = [this] { return IsBusy(); };
    deps.isClosing = [this] { return m_closing; };
    deps.isConversationModelReady = [this] { return m_send->IsConversationModelReady(); };
    deps.clearQueuedPrompt = [this] { m_send->ClearQueuedPrompt(); };
    deps.focusComposer = [this] { m_view->FocusComposer(); };
    // History, registered conversation, transcript and pending attachments are emptied together,
    // so that none of them still belongs to the chat that was dropped. The dot goes inactive and
    // the tool protocol returns to unknown, so the earlier protocol is not carried into the new
    // chat.
    deps.startOver = [this] {
        m_history->Clear();
        m_services.windows->SetWindowConversation(this, std::string());
        m_display->Clear();
        m_composer->Attachments()->Clear();
        m_statusDot->m_active = false;
        m_statusDot->Refresh();
        m_modelEvents->SetToolProtocol(kToolProtocolUnknown);
    };
    deps.showModelReady = [this](bool active) {
        m_statusDot->m_active = active;
        m_statusDot->Refresh();
    };
    deps.applyTheme = [this] { ApplyTheme(); };
    deps.updateContextMeter = [this] { m_view->UpdateContextMeter(); };
    deps.deferModelSwitch = [this](const std::string& selection) { m_view->DeferModelSwitch(selection); };
    m_settingsCommands = std::make_unique<SettingsCommands>(std::move(deps));
}
