// Wiring: the transcript controller, the controllers and their callback
// records, the event and timer bindings, the composer's integrations and the
// start-up tail.

#include <algorithm>

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/conversation_controller.h"
#include "tools/exec/python_session_manager.h"
#include "frame/model_switcher.h"
#include "frame/context_meter_controller.h"
#include "frame/bench_command.h"
#include "frame/command_run_controller.h"
#include "frame/my_frame.h"
#include "frame/project_menus.h"
#include "frame/window_fit_controller.h"
#include "frame/header_controller.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "frame/send_texts.h"
#include "frame/slash_command_handler.h"
#include "frame/settings_commands.h"
#include "session/chat_session.h"
#include "frame/slash_commands.h"
#include "models/model_service.h"
#include "transport/chat_request_client.h"
#include "transport/tls_setup.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"

// Builds the window's controllers, gives them their collaborators as pointers or callbacks, and
// connects controls, shortcuts and start-up work to them. Pointers are taken when a record is
// filled, so creation order matters: the project menus and the display must exist before
// CreateControllersAndCallbacks, which makes the switcher and the conversations before the parts
// that point to them. Callbacks look up the window's members when called, so they may name
// controllers made later, but must not run before those exist. They capture the window itself,
// which has to outlive their use.
void MyFrame::CreateProjectMenus() {
    ProjectMenus::Deps deps;
    deps.window = this;
    deps.app = m_app;
    deps.ui = &m_ui;
    deps.session = m_session.get();
    deps.history = m_history;
    deps.projectContext = &m_projectContext;
    deps.isBusy = [this] { return IsBusy(); };
    deps.newChat = [this] {
        wxCommandEvent event;
        OnNewChat(event);
    };
    deps.newWindow = [this] { OpenNewWindow(); };
    deps.windows = m_services.windows;
    m_menus = std::make_unique<ProjectMenus>(std::move(deps));
}

// Replaces the display on the existing text control and connects its events. Other controllers
// later keep the raw display pointer, so this has to run before they are created.
void MyFrame::InitializeChatDisplayAndDropImports() {
    wxFont chatFont(
        wxFontInfo(m_app->Settings().chatFontSize).Family(wxFONTFAMILY_TELETYPE).FaceName("Cascadia Code"));
    // Asking for a face that is not installed can still give a valid font of another face, so the
    // name is compared as well. If it differs, the platform's own teletype font is used at the
    // same size.
    if (!chatFont.IsOk() || chatFont.GetFaceName() != "Cascadia Code")
        chatFont = wxFont(wxFontInfo(m_app->Settings().chatFontSize).Family(wxFONTFAMILY_TELETYPE));
    m_chatCtrl->SetFont(chatFont);
    m_input->SetFont(chatFont);
    // Destroys the old display before a new one is built on the same control. Assignment alone
    // would build the new one first, and both would be attached for a moment.
    m_display.reset();
    m_display = std::make_unique<ChatDisplay>(m_chatCtrl, m_ui);
    m_chatCtrl->SetFont(chatFont);
    m_display->ApplyTheme(m_app->Theme());

    // The first flag separates allowing from denying and the second separates always from once:
    // once is true and false, always is true twice, deny is false twice. Another value leaves the
    // approval unanswered.
    m_display->m_onApprovalChoice = [this](ChatDisplay::ApprovalChoice choice) {
        switch (choice) {
            case ChatDisplay::AllowOnce:
                m_session->ResolveApproval(true, false);
                break;
            case ChatDisplay::AllowAlways:
                m_session->ResolveApproval(true, true);
                break;
            case ChatDisplay::Deny:
                m_session->ResolveApproval(false, false);
                break;
            default:
                break;
        }
    };
    // Showing and removing a block both raise the counter, even without a strip, so a value read
    // earlier no longer matches after either event.
    m_display->m_onLiveToolBlockShown = [this](const ToolBlock& block) {
        ++m_activityCounter;
        if (m_activityStrip) StartActivityForLiveBlock(*m_activityStrip, block);
    };
    m_display->m_onLiveToolBlockRemoved = [this] {
        ++m_activityCounter;
        if (m_activityStrip) m_activityStrip->Finish();
    };
    m_composer->CreateDropImporter();
}

// Creates the controllers in order of dependence: the switcher first because the conversations
// take its pointer, then the send controllers, the model events and the agent loop. The menus are
// wired once display and conversations exist. The settings commands come last because they copy
// pointers to several of these.
void MyFrame::CreateControllersAndCallbacks() {
    m_statusDot->m_activeColour = m_app->Theme().accent;
    m_statusDot->m_inactiveColour = m_app->Theme().mutedText;
    m_statusDot->m_active = false;
    m_statusDot->Refresh();

    m_modelSwitcher =
        std::make_unique<ModelSwitcher>(m_modelService, m_app, &m_modelService->Server(), m_display.get(),
                                        m_history, m_statusDot, m_modelLabel, this);
    m_modelSwitcher->SetUiServices(&m_ui);
    m_conversations = std::make_unique<ConversationController>(
        this, m_app, *m_session, m_display.get(), m_composer->Attachments(), m_modelSwitcher.get(),
        m_services.windows, m_alive, m_ui);

    ModelSwitcher::Callbacks switcherCallbacks;
    switcherCallbacks.isBusy = [this] { return IsBusy(); };
    switcherCallbacks.saveConversation = [this] {
        if (m_conversations) m_conversations->SaveConversation(true, false, true);
    };
    // The fit controller is only made in BindFrameEvents, so a model change reported before then
    // updates the title alone.
    switcherCallbacks.modelChanged = [this] {
        if (m_conversations) m_conversations->UpdateWindowTitle();
        // The pill follows the model's name, and the window's floor the pill.
        if (m_fit) m_fit->UpdateMinimum();
    };
    // Uses m_modelEvents without a test, so the switcher must not report a protocol before
    // CreateModelEvents has run.
    switcherCallbacks.toolProtocolChanged = [this](ToolProtocol protocol) {
        m_modelEvents->SetToolProtocol(protocol);
    };
    switcherCallbacks.extendPickerMenu = [this](wxMenu* menu) {
        if (menu) m_header->AppendThinkingSubmenu(*menu);
    };
    m_modelSwitcher->SetCallbacks(std::move(switcherCallbacks));

    ConversationController::Callbacks conversationCallbacks;
    conversationCallbacks.isBusy = [this] { return IsBusy(); };
    // Refreshes the strip and the meter each time, but looks at the statistics only if the
    // conversation's path differs from the one they were last loaded for.
    conversationCallbacks.conversationChanged = [this] {
        RefreshProjectStrip();
        const std::string path = m_history ? m_history->GetFilePath() : std::string();
        if (path != m_statsConversationPath) {
            m_statsConversationPath = path;
            // A new path alone does not prove a new conversation. The figures stay if the server
            // has counted tokens and the change counter is neither zero nor below the counted one:
            // counted at 12 and now at 14, they are kept; now at 3, the history is another one, so
            // usage is reset and the rows are loaded again.
            const uint64_t counter = m_history ? m_history->GetChangeCounter() : 0;
            // The same conversation saved under a new path keeps its figures.
            if (!m_session->Figures().haveServerCount || counter == 0 ||
                counter < m_session->Figures().countedChangeCounter) {
                m_contextMeter->ResetUsage();
                m_session->LoadRecentTurnStats();
            }
        }
        m_view->UpdateContextMeter();
    };
    conversationCallbacks.resetSkillDesign = [this] { ResetSkillDesign(); };
    conversationCallbacks.flushStreamBuffer = [this] { m_session->FlushStreamBuffer(); };
    conversationCallbacks.conversationReplaced = [this] { OnConversationReplaced(); };
    // Slot state is saved under the path being left and later restored under the path that was
    // loaded. Both calls name this window, so the service can tell which one is asking.
    conversationCallbacks.leavingConversation = [this](const std::string& path) {
        if (m_modelService) m_modelService->SaveSlotStateForConversation(this, path);
    };
    conversationCallbacks.conversationLoaded = [this](const std::string& path) {
        if (m_modelService) m_modelService->RestoreSlotStateForConversation(this, path);
    };
    // A Python session tied to the deleted workspace is reset, so that it does not carry on in a
    // folder that is gone.
    conversationCallbacks.workspaceDeleted = [this](const std::string& workspace) {
        if (m_pySessions) m_pySessions->ResetSession(workspace);
    };
    m_conversations->SetCallbacks(std::move(conversationCallbacks));
    // The menus are used without a test here, so CreateProjectMenus has to have run.
    m_conversations->SetSidebar(m_menus->Sidebar());
    CreateSendControllers();
    CreateModelEvents();
    m_session->CreateAgentLoop();
    m_menus->Wire(m_display.get(), m_conversations.get());
    RefreshProjectStrip();

    BenchCommand::Deps benchDeps;
    benchDeps.window = this;
    benchDeps.models = m_modelService;
    benchDeps.switcher = m_modelSwitcher.get();
    benchDeps.display = m_display.get();
    benchDeps.session = m_session.get();
    benchDeps.history = m_history;
    // The label is read at each call, so the benchmark gets the name shown at that time, or an
    // empty string if there is no label.
    benchDeps.modelLabel = [this] {
        return m_modelLabel ? WxToUtf8(m_modelLabel->GetLabel()) : std::string();
    };
    benchDeps.closing = [this] { return m_closing; };
    m_bench = std::make_unique<BenchCommand>(std::move(benchDeps));
    CreateSettingsCommands();
}

// The two controllers need each other: the slash handler starts the fireworks through m_send, and
// the send controller passes commands to m_slash. Both go through callbacks that look up the
// member when called, so neither has to exist while the other is built. The benchmark callback
// likewise names m_bench, which is created later.
void MyFrame::CreateSendControllers() {
    SlashCommandHandler::Parts slash;
    slash.app = m_app;
    slash.session = m_session.get();
    slash.header = m_header.get();
    slash.history = m_history;
    slash.notice = [this](const std::string& text) { m_display->AppendSystemMessage(text); };
    slash.clearComposer = [this] { m_view->ClearComposer(); };
    slash.startFireworks = [this] { m_send->StartFireworks(); };
    slash.changeDirectory = [this](const std::string& argument) { HandleCdCommand(argument); };
    slash.runBench = [this](const std::string& options) { m_bench->HandleCommand(options); };
    m_slash = std::make_unique<SlashCommandHandler>(std::move(slash));

    SendController::Parts send;
    send.window = this;
    send.sendButton = m_sendButton;
    send.stopButton = m_stopButton;
    send.input = m_input;
    send.idleButtons = {m_attachButton, m_agentButton, m_settingsButton, m_newChatButton};
    send.inputRow = m_inputRowSizer;
    send.inputPanel = m_inputPanel;
    send.statusDot = m_statusDot;
    send.ui = &m_ui;
    send.app = m_app;
    send.models = m_modelService;
    send.switcher = m_modelSwitcher.get();
    send.session = m_session.get();
    send.display = m_display.get();
    send.attachments = m_composer->Attachments();
    send.windowBusy = [this] { return IsBusy(); };
    send.closing = [this] { return m_closing; };
    // Answers false as long as there is no conversations controller, so an early question does not
    // block sending.
    send.conversationsBusy = [this] { return m_conversations && m_conversations->IsBusy(); };
    send.clearComposer = [this] { m_view->ClearComposer(); };
    send.focusComposer = [this] { m_view->FocusComposer(); };
    send.handleSlashCommand = [this](const std::string& text, bool hasAttachments) {
        return m_slash->Handle(text, hasAttachments);
    };
    send.toolProtocol = [this] { return m_modelEvents->Protocol(); };
    send.setToolProtocol = [this](ToolProtocol protocol) { m_modelEvents->SetToolProtocol(protocol); };
    m_send = std::make_unique<SendController>(std::move(send));
}

// Ignores a null window. restingIsText picks the colour restored on leaving, text or muted; it is
// read from the theme at that moment, so a theme switched while the pointer rests on the control
// still gives the right colour.
void MyFrame::BindHover(wxWindow* window, bool restingIsText) {
    if (!window) return;
    window->Bind(wxEVT_ENTER_WINDOW, [this, window](wxMouseEvent& event) {
        window->SetForegroundColour(HoverColour());
        window->Refresh();
        // Skipping passes the event on, so the native control can still do its own hover drawing.
        event.Skip();
    });
    window->Bind(wxEVT_LEAVE_WINDOW, [this, window, restingIsText](wxMouseEvent& event) {
        window->SetForegroundColour(restingIsText ? m_app->Theme().text : m_app->Theme().mutedText);
        window->Refresh();
        event.Skip();
    });
}

// Connects the window's controls and creates the fit controller on the way. The context meter,
// header and model events are installed at once and must exist by now; the send, settings and menu
// controllers are reached only when their events arrive.
void MyFrame::BindFrameEvents() {
    m_sendButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_send->Send(); });
    m_stopButton->Bind(wxEVT_BUTTON, &MyFrame::OnStop, this);
    Bind(wxEVT_TIMER, &MyFrame::OnReminderTimer, this, kReminderTimerId);

    BindHover(m_attachButton, false);
    // Enter and the send button lead to the same call. Shift+Enter does not get here, because
    // OnCharHook has already turned it into a line break.
    m_input->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { m_send->Send(); });
    m_input->Bind(wxEVT_TEXT, &MyFrame::OnInputTextChanged, this);
    m_newChatButton->Bind(wxEVT_BUTTON, &MyFrame::OnNewChat, this);
    BindHover(m_newChatButton, false);
    BindHover(m_sidebarToggleButton, false);
    // The sidebar is switched first, so that the fit controller works with its new visibility.
    m_sidebarToggleButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_menus->ToggleSidebar();
        m_fit->SidebarToggled();
    });
    BindHover(m_aboutButton, false);
    m_settingsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_settingsCommands->OnSettings(); });
    m_aboutButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_settingsCommands->OnAbout(); });

    Bind(wxEVT_ACTIVATE, &MyFrame::OnActivate, this);

    m_contextMeter->Install();
    m_header->Install();

    WindowFitController::Parts fit;
    fit.window = this;
    fit.header = m_headerPanel;
    fit.contextMeter = m_contextMeterLabel;
    fit.chatColumn = m_chatColumn;
    fit.transcript = m_chatCtrl;
    // The sidebar is asked for at each use instead of being kept as a pointer, and the answer is
    // null while there are no menus.
    fit.sidebar = [this] { return m_menus ? m_menus->SidebarRoot() : nullptr; };
    fit.showSidebar = [this](bool show) {
        if (m_menus) m_menus->ShowSidebar(show);
    };
    m_fit = std::make_unique<WindowFitController>(std::move(fit));
    m_fit->Install();
    BindHover(m_header->ThinkingLabel(), false);

    // Mouse events go to the child under the pointer and do not travel up to the parent, so each
    // part of the pill needs the same handlers for the whole of it to react as one.
    wxWindow* pillParts[] = {m_modelPill, m_modelLabel, m_statusDot, m_pillOpenLabel, m_pillCloseLabel};
    for (wxWindow* part : pillParts) {
        if (!part) continue;
        part->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
            if (m_modelSwitcher) m_modelSwitcher->OnModelPillClicked(this);
        });
        part->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) {
            if (m_modelSwitcher) m_modelSwitcher->OnModelSettingsClicked(this);
        });
        // Moving from one part to another sends a leave to the first and an enter to the second.
        // Each handler colours the whole set of labels, so the pill stays lit while the pointer is
        // over any part.
        part->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
            for (wxWindow* label :
                 {static_cast<wxWindow*>(m_pillOpenLabel), static_cast<wxWindow*>(m_pillCloseLabel),
                  static_cast<wxWindow*>(m_modelLabel)})
                if (label) {
                    label->SetForegroundColour(HoverColour());
                    label->Refresh();
                }
            event.Skip();
        });
        part->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
            // Each label returns to its own resting colour, the model name to text and the other
            // two to muted, as ApplyTheme sets them.
            if (m_pillOpenLabel) m_pillOpenLabel->SetForegroundColour(m_app->Theme().mutedText);
            if (m_pillCloseLabel) m_pillCloseLabel->SetForegroundColour(m_app->Theme().mutedText);
            if (m_modelLabel) m_modelLabel->SetForegroundColour(m_app->Theme().text);
            for (wxWindow* label :
                 {static_cast<wxWindow*>(m_pillOpenLabel), static_cast<wxWindow*>(m_pillCloseLabel),
                  static_cast<wxWindow*>(m_modelLabel)})
                if (label) label->Refresh();
            event.Skip();
        });
    }

    // The prewarm timer and the model service's events.
    m_modelEvents->Install();

    // An accelerator arrives as a menu event carrying its entry's id, so the binding and the table
    // entry must share that id. Fresh ids from wxWidgets keep these two from meeting the ids of
    // other controls.
    const int newWindowId = wxWindow::NewControlId();
    const int newChatId = wxWindow::NewControlId();
    Bind(wxEVT_MENU, &MyFrame::OnNewWindowCommand, this, newWindowId);
    Bind(wxEVT_MENU, &MyFrame::OnNewChatCommand, this, newChatId);
    wxAcceleratorEntry entries[2];
    entries[0].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'N', newWindowId);
    entries[1].Set(wxACCEL_CTRL, 'N', newChatId);
    SetAcceleratorTable(wxAcceleratorTable(2, entries));
}

void MyFrame::InstallInputIntegrations() {
    m_composer->InstallHooks();
    m_input->SetToolTip(kComposerTooltip);
    // This event reaches the window before the focused control handles the key, which lets
    // OnCharHook take a key away from the composer.
    Bind(wxEVT_CHAR_HOOK, &MyFrame::OnCharHook, this);
}

// The composer's paste handling looks first, then the file shortcuts, then the line break. A
// return without Skip swallows the key, and whatever is not recognised goes on to the focused
// control.
void MyFrame::OnCharHook(wxKeyEvent& event) {
    if (m_composer->HandlePlainPasteKey(event)) return;
    const int key = event.GetKeyCode();
    // Ctrl+O and Ctrl+S are taken even while busy, so they never reach the composer.
    if (event.GetModifiers() == wxMOD_CONTROL && (key == 'O' || key == 'S')) {
        if (!IsBusy() && !m_closing && m_conversations) {
            if (key == 'O')
                m_conversations->OpenConversationDialog();
            else
                m_conversations->SaveConversationAs();
        }
        return;
    }
    // The focus test limits this to the composer, so Shift+Enter keeps its meaning in other
    // controls. Without it the key could go on to the text control and send the message.
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && event.ShiftDown() && FindFocus() == m_input) {
        m_input->WriteText("\n");
        return;
    }
    event.Skip();
}

// Returning to the window puts the cursor back in the composer, except while it is closing, busy
// or has its input disabled. Skip leaves the toolkit's own activation handling in place.
void MyFrame::OnActivate(wxActivateEvent& event) {
    if (event.GetActive() && !m_closing && !IsBusy() && m_input && m_input->IsEnabled()) m_input->SetFocus();
    event.Skip();
}

// The composer's height and the meter both depend on the text, so both follow each change of it.
void MyFrame::OnInputTextChanged(wxCommandEvent& event) {
    m_composer->ApplyComposerHeight();
    m_view->UpdateContextMeter();
    event.Skip();
}

// The last step of start-up, which needs the switcher and the model events. Slow work is left to
// CallAfter, which runs it from the event loop once this call has returned.
void MyFrame::FinishStartup() {
    m_modelSwitcher->RefreshModelPill();
    m_app->RestoreWindowState(this);
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    // The timer ticks once a second into OnReminderTimer; one that is already running is not
    // started again.
    if (!m_reminderTimer.IsRunning()) m_reminderTimer.Start(1000);
    // The deferred call holds the flag weakly, so it can tell whether the window has gone without
    // keeping the flag alive itself.
    std::weak_ptr<bool> alive = m_alive;
    CallAfter([this, alive] {
        // Once the window is up: loading the trust anchors takes a while,
        // and only HTTPS requests need them (they wait if it is not done).
        StartTlsSetupInBackground();
        // The flag is tested before m_closing, since reading a member needs a window that still
        // exists. The TLS setup above uses no member and so runs in either case.
        if (auto flag = alive.lock(); !flag || !*flag || m_closing) return;
        // The icon lives in the window manager's decorations, not in the
        // window: scaling it to every size need not hold up the first paint.
        m_app->ApplyAppIcon(this);
        m_modelEvents->RequestModelState();
    });
}

// Resets the figures without weighing the change counter, as the conversation is known to be
// another one. Storing the path first means that a following conversationChanged finds no new path
// and does not load the rows a second time.
void MyFrame::OnConversationReplaced() {
    // The figures belong to the conversation that was left.
    m_statsConversationPath = m_history ? m_history->GetFilePath() : std::string();
    m_contextMeter->ResetUsage();
    m_session->LoadRecentTurnStats();
    RefreshProjectStrip();
    m_view->UpdateContextMeter();
    m_view->UpdateThinkingPill();
}

// Builds the composer's record of pointers and callbacks and returns it by value. Since the
// session comes later than the composer, the callbacks that use it must not be called until it has
// been created.
ComposerAttachments::Deps MyFrame::ComposerDeps() {
    ComposerAttachments::Deps deps;
    deps.window = this;
    deps.ui = &m_ui;
    deps.app = m_app;
    // Asked for at each use: the session is built after the composer.
    deps.history = CurrentHistory([this] { return m_session->History(); });
    deps.alive = m_alive;
    deps.isBusy = [this] { return IsBusy(); };
    deps.closing = [this] { return m_closing; };
    deps.focusComposer = [this] { m_view->FocusComposer(); };
    deps.restoreFocusDeferred = [this] { RestoreComposerFocusDeferred(); };
    // Before the display has been created, a status text is dropped instead of being kept for
    // later.
    deps.postStatus = [this](const std::string& text) {
        if (m_display) m_display->InsertSystemMessage(text);
    };
    deps.workingFolder = [this] { return m_session->GetToolWorkingDirectory(); };
    return deps;
}
