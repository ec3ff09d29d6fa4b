#pragma once

// The main chat window. It builds its services record (application state,
// model service, window registry) from the application object, which must
// exist first, and takes the services that show its dialogs from its creator
// (the toolkit's when built with no argument); they outlive the window. The
// creator shows it; the toolkit destroys it after its close handler let the
// close through.
//
// Who holds what:
//   ChatSession (session/)       the turn: conversation, request, stream and its
//                                flush timer, agent loop, the user's tool runs and
//                                approvals, tool results, trace, busy state; it
//                                takes its own events. Reached through Session().
//   ConversationController       open, save, rename, delete, pin and archive chats
//   ModelSwitcher                the model pill, picker, switching and start-up
//   ContextMeterController       the context meter, its report and heads-up display
//   BenchCommand                 the benchmark command and its BenchController
//   ProjectMenus                 the project strip, the sidebar, their menus, the
//                                project and Skill commands; it holds the
//                                ProjectController (projects, the sidebar's rows)
//   SettingsCommands             the settings, about, update and connection-setup
//                                commands and the settings dialog's openers
//   ChatDisplaySink              the transcript as the session writes it
//   HeaderController             the thinking pill and menu, the agent button and
//                                step cap, the model pill's tooltip
//   SendController               Send, the queue while a model loads, the send and
//                                stop controls, the fireworks
//   SlashCommandHandler          the slash commands typed into the composer
//   ComposerAttachments          pending attachments, paste, drop, chips, thumbnails,
//                                the composer height and its resize grip
//   FrameSessionView             the window as the session's view: composer focus
//                                and clearing, busy and approval controls, status
//                                dot, target, budget, prompts, per-turn save, the
//                                model switch held until the agent turn ends
//   ModelEventsController        the model service's events, the tool protocol and
//                                the prompt prewarm
//   CommandRunController         the powershell runs: their executor, results, start
//                                failures and live output line
//   PythonExecutor (tools/exec)  the Python tools' jobs; their results become
//                                plain cards in the session
//   PythonSessionManager         py's persistent sessions (tools/exec), closed
//                                when idle by PySessionIdleTimer
// The window builds and wires them and keeps the rest, split over files:
//   my_frame.cpp                members, construction order, busy test, destruction
//   my_frame_layout.cpp         widgets and sizers
//   my_frame_wiring.cpp         controllers, callbacks, event bindings, start-up tail
//   my_frame_state.cpp          a user-typed tool run's busy state, theme
//   my_frame_focus.cpp          the composer's deferred focus, the Skill draft's reset
//   my_frame_commands.cpp       Stop, close, new chat, new window, timer ticks
//   my_frame_cd.cpp             "/cd": the conversation's working folder
//   my_frame_settings.cpp       builds SettingsCommands
//   my_frame_session.cpp        the parts of FrameSessionView and ModelEventsController,
//                                the button record for tests

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "agent/project_context_cache.h"
#include "app/chat_target.h"
#include "conversation/current_history.h"
#include "conversation/request_breakdown.h"
#include "frame/chat_display_sink.h"
#include "frame/composer_attachments.h"
#include "frame/context_report.h"
#include "frame/focus_returning_ui.h"
#include "frame/frame_session_view.h"
#include "frame/model_events_controller.h"
#include "session/chat_session_view.h"
#include "session/session_busy.h"
#include "session/session_services.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "transport/turn_stats.h"

enum class FrameBusyKind : int;
class AgentLoop;
class AppState;
class ChatDisplay;
class ChatDisplayCtrl;
class ChatHistory;
class ChatInputCtrl;
class ChatRequestClient;
class ChatSession;
class ConversationController;
class ContextHud;
class ContextMeterController;
class HeaderController;
class SendController;
class SlashCommandHandler;
class GrepExecutor;
class WebFetchExecutor;
class PythonExecutor;
class PythonSessionManager;
class PySessionIdleTimer;
class ActivityStrip;
class ModelService;
class ModelSwitcher;
class PendingAttachments;
class SettingsCommands;
class StatusDot;
class UiServices;
class wxBoxSizer;
class wxButton;
class wxDialog;
class wxMenu;
class wxPanel;
class wxStaticText;

class MyFrame : public wxFrame {
public:
    static constexpr int kReminderTimerId = 8002;

    // Wraps the view the window built: the session then talks to the
    // wrapper, which answers for the window (a recording view in tests).
    using SessionViewWrapper = std::function<std::unique_ptr<ChatSessionView>(ChatSessionView& view)>;

    MyFrame();
    explicit MyFrame(UiServices& ui, const SessionViewWrapper& wrapView = {});
    ~MyFrame() override;

    // The window's one busy test.
    bool IsBusy() const;

    void OpenNewWindow();
    void ApplyTheme();
    // Gives the composer the focus back once the toolkit has finished its
    // own focus handling after a drop, a file pick or a paste.
    void RestoreComposerFocusDeferred();

    // A user-typed tool run: the window is busy with the tool's kind.
    void BeginManualToolRun(const std::string& toolName);

    // Read access for tests and for the controllers that take the window.
    UiServices& Ui() const { return m_ui; }
    ChatDisplay* Display() const { return m_display.get(); }
    ChatInputCtrl* Input() const { return m_input; }
    ChatSession& Session() const { return *m_session; }
    ModelSwitcher* Switcher() const { return m_modelSwitcher.get(); }
    ConversationController* Conversations() const { return m_conversations.get(); }
    HeaderController* Header() const { return m_header.get(); }
    SendController* Sender() const { return m_send.get(); }
    SlashCommandHandler* SlashCommands() const { return m_slash.get(); }
    // The window as its session's view.
    FrameSessionView* View() const { return m_view.get(); }
    // The model service's events, the tool protocol and the prompt prewarm.
    ModelEventsController* ModelEvents() const { return m_modelEvents.get(); }
    // The strip over the composer while a tool runs.
    ActivityStrip* Activity() const { return m_activityStrip.get(); }
    // The py tool's persistent sessions and their idle tick.
    PythonSessionManager* PythonSessions() const { return m_pySessions.get(); }
    PySessionIdleTimer* PythonSessionTimer() const { return m_pySessionTimer.get(); }
    // The window's buttons, for tests.
    struct Buttons {
        wxButton* send = nullptr;
        wxButton* stop = nullptr;
        wxButton* newChat = nullptr;
        wxButton* attach = nullptr;
        wxButton* agent = nullptr;
        wxButton* sidebarToggle = nullptr;
        wxButton* settings = nullptr;
        wxButton* about = nullptr;
    };
    Buttons ButtonSet() const;

private:
    // Construction (my_frame.cpp, my_frame_layout.cpp, my_frame_wiring.cpp).
    void InitializeCoreServices();
    void CreateProjectMenus();
    void BuildMainLayout();
    void InitializeChatDisplayAndDropImports();
    void CreateControllersAndCallbacks();
    void CreateSendControllers();
    void BindFrameEvents();
    void InstallInputIntegrations();
    void FinishStartup();
    FrameBusyKind BusyKindForModelService() const;
    wxColour HoverColour() const;
    void BindHover(wxWindow* window, bool restingIsText);
    void OnCharHook(wxKeyEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnInputTextChanged(wxCommandEvent& event);

    // Busy controls and the theme (my_frame_state.cpp).
    void RefreshProjectStrip();
    // The Skill draft's reset (my_frame_focus.cpp).
    void ResetSkillDesign();

    // Window commands (my_frame_commands.cpp).
    void OnClose(wxCloseEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnReminderTimer(wxTimerEvent& event);
    void OnNewChat(wxCommandEvent& event);
    void OnNewWindowCommand(wxCommandEvent& event);
    void OnNewChatCommand(wxCommandEvent& event);

    // Widgets (owned by the toolkit's window tree).
    ChatDisplayCtrl* m_chatCtrl = nullptr;
    ChatInputCtrl* m_input = nullptr;
    wxButton* m_sendButton = nullptr;
    wxButton* m_stopButton = nullptr;
    wxButton* m_attachButton = nullptr;
    wxButton* m_agentButton = nullptr;
    wxButton* m_settingsButton = nullptr;
    wxButton* m_newChatButton = nullptr;
    wxButton* m_sidebarToggleButton = nullptr;
    wxButton* m_aboutButton = nullptr;
    wxBoxSizer* m_inputRowSizer = nullptr;
    wxBoxSizer* m_bodySizer = nullptr;
    wxPanel* m_headerPanel = nullptr;
    wxStaticText* m_titleLabel = nullptr;
    wxPanel* m_modelPill = nullptr;
    wxPanel* m_headerRule = nullptr;
    wxPanel* m_chatColumn = nullptr;
    wxPanel* m_inputPanel = nullptr;
    bool m_closing = false;
    wxStaticText* m_modelLabel = nullptr;
    wxStaticText* m_pillOpenLabel = nullptr;
    wxStaticText* m_pillCloseLabel = nullptr;
    StatusDot* m_statusDot = nullptr;

    // The conversation whose turn figures the session holds.
    std::string m_statsConversationPath;

    // Every dialog the window opens gives the composer its focus back.
    FocusReturningUi m_focusUi;
    UiServices& m_ui;
    std::shared_ptr<bool> m_alive;
    SessionServices m_services;
    AppState* m_app = nullptr;
    ModelService* m_modelService = nullptr;
    std::unique_ptr<ChatDisplay> m_display;
    // The pending attachments, paste, drop, chips and the composer height.
    std::unique_ptr<ComposerAttachments> m_composer;
    ChatDisplaySink m_transcriptSink;
    // The window as the session's view; built before the session.
    std::unique_ptr<FrameSessionView> m_view;
    // What the session talks to when the window was given a wrapper.
    std::unique_ptr<ChatSessionView> m_wrappedView;
    // The chat turn; it owns the conversation and takes its own events.
    std::unique_ptr<ChatSession> m_session;
    // The window's grep worker on the session's flags; its results go to the
    // session. Stop and closing set its cancel flag.
    std::unique_ptr<GrepExecutor> m_grepExecutor;
    // web_fetch_url's worker on the session's fetch cancel flag; Stop and
    // closing also close its open request.
    std::unique_ptr<WebFetchExecutor> m_webFetchExecutor;
    // The powershell runs on the session's command flags.
    std::unique_ptr<class CommandRunController> m_commandRuns;
    // The Python tools' jobs on the session's python cancel flag; results go
    // to the session as plain cards.
    std::unique_ptr<PythonExecutor> m_pythonExecutor;
    // The py tool's sessions on the session's py cancel flag; results go to
    // the session. Closing the window shuts them down.
    std::unique_ptr<PythonSessionManager> m_pySessions;
    std::unique_ptr<PySessionIdleTimer> m_pySessionTimer;
    // The session's conversation, asked for at each use.
    CurrentHistory m_history;
    // The Skills and project text of the agent prompts and the strip's counts.
    ProjectContextCache m_projectContext{m_history};
    std::unique_ptr<ModelSwitcher> m_modelSwitcher;
    std::unique_ptr<ConversationController> m_conversations;
    std::unique_ptr<ActivityStrip> m_activityStrip;
    uint64_t m_activityCounter = 0;
    // The thinking pill, the agent button and the model pill's tooltip.
    std::unique_ptr<HeaderController> m_header;
    // Send, the queue while a model loads, the send controls, the fireworks.
    std::unique_ptr<SendController> m_send;
    std::unique_ptr<SlashCommandHandler> m_slash;
    wxTimer m_reminderTimer;

    // "/cd" (my_frame_cd.cpp).
public:
    void HandleCdCommand(const std::string& argument);

private:
    // The session's view and the model service's events (my_frame_session.cpp).
    FrameSessionView::Parts SessionViewParts();
    void CreateModelEvents();
    std::unique_ptr<ModelEventsController> m_modelEvents;

    // Composer paste, attachments, the resize grip and dropped files: the
    // controller, its deps built in my_frame_wiring.cpp.
public:
    ComposerAttachments* Composer() const { return m_composer.get(); }

private:
    ComposerAttachments::Deps ComposerDeps();

    // The context meter, its report and heads-up display.
public:
    ContextMeterController* ContextMeter() const { return m_contextMeter.get(); }

private:
    std::unique_ptr<ContextMeterController> m_contextMeter;

    // The benchmark command (frame/bench_command.h).
    std::unique_ptr<class BenchCommand> m_bench;

public:
    // For tests: "/bench" and its runner.
    BenchCommand* Bench() const { return m_bench.get(); }

    // The project strip, the sidebar, their menus and the project and Skill
    // commands (frame/project_menus.h).
    class ProjectMenus* Menus() const {
        return m_menus.get();
    }

private:
    // Another conversation (or a new empty chat) took over the window
    // (my_frame_wiring.cpp).
    void OnConversationReplaced();
    std::unique_ptr<class ProjectMenus> m_menus;

    // Settings, about, update and connection-setup commands (SettingsCommands,
    // built in my_frame_settings.cpp).
public:
    SettingsCommands* Settings() const { return m_settingsCommands.get(); }

private:
    void CreateSettingsCommands();
    std::unique_ptr<SettingsCommands> m_settingsCommands;

    // The window's size floor and the sidebar's room (frame/window_fit_controller.h).
    std::unique_ptr<class WindowFitController> m_fit;
    wxWindow* m_contextMeterLabel = nullptr;

public:
    class WindowFitController* Fit() const {
        return m_fit.get();
    }
};
