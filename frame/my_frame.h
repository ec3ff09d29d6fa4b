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
//   BenchController              the benchmark command
//   SettingsCommands             the settings, about, update and connection-setup
//                                commands and the settings dialog's openers
//   ProjectController            projects, Skills and the sidebar's project rows
//   ChatDisplaySink              the transcript as the session writes it
// The window builds and wires them and keeps the rest, split over files:
//   my_frame.cpp                members, construction order, busy test, destruction
//   my_frame_layout.cpp         widgets and sizers
//   my_frame_wiring.cpp         controllers, callbacks, event bindings, start-up tail
//   my_frame_state.cpp          busy controls, thinking level, agent mode
//   my_frame_send.cpp           sending a message and the queue while a model loads
//   my_frame_slash.cpp          slash commands and typed replies
//   my_frame_commands.cpp       Stop, close, new chat, new window, timer ticks
//   my_frame_tools.cpp          "/cd", the approval controls, system prompts
//   my_frame_model_events.cpp   model-service state, ready and error events, prewarm
//   my_frame_paste.cpp          composer paste, attachments, chips, resize grip
//   my_frame_drop.cpp           dropped files
//   my_frame_bench.cpp          the benchmark command's window side
//   my_frame_menus.cpp          project, Skill and sidebar menus
//   my_frame_skills.cpp         Skill commands
//   my_frame_settings.cpp       builds SettingsCommands; connection setup passed on
//   my_frame_session.cpp        the window as its chat session's view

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
#include "frame/context_report.h"
#include "session/chat_session_view.h"
#include "session/session_busy.h"
#include "session/session_services.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_invocation.h"
#include "transport/turn_stats.h"

enum class FileRoute;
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
class FireworksAnimation;
class GrepExecutor;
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
class wxWrapSizer;

class MyFrame : public wxFrame, public ChatSessionView {
public:
    static constexpr int kAnimationTimerId = 8000;
    static constexpr int kReminderTimerId = 8002;
    static constexpr int kProtocolWaitTimerId = 8004;

    MyFrame();
    explicit MyFrame(UiServices& ui);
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
    bool AgentMode() const override { return m_agentMode; }
    int AgentStepCap() const override { return m_agentStepCap; }
    bool FireworksRunning() const { return m_fireworks != nullptr; }
    bool SendQueued() const { return m_queuedSend; }
    wxButton* SendButton() const { return m_sendButton; }
    wxButton* StopButton() const { return m_stopButton; }
    wxButton* NewChatButton() const { return m_newChatButton; }
    wxButton* AttachButton() const { return m_attachButton; }
    wxButton* AgentButton() const { return m_agentButton; }

private:
    // Construction (my_frame.cpp, my_frame_layout.cpp, my_frame_wiring.cpp).
    void InitializeCoreServices();
    void BindProjectAndSkillCommands();
    void BuildMainLayout();
    void InitializeChatDisplayAndDropImports();
    void CreateControllersAndCallbacks();
    void BindFrameEvents();
    void InstallInputIntegrations();
    void FinishStartup();
    FrameBusyKind BusyKindForModelService() const;
    wxColour HoverColour() const;
    wxColour AgentButtonColour() const;
    void BindHover(wxWindow* window, bool restingIsText);
    void OnCharHook(wxKeyEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnInputTextChanged(wxCommandEvent& event);

    // Busy controls, thinking and agent mode (my_frame_state.cpp).
    void SetApprovalPending(bool pending);
    bool IsThinkingOffUnsupported() const;
    void BuildThinkingMenu(wxMenu& menu);
    void ShowThinkingMenu();
    void AppendThinkingSubmenu(wxMenu& menu);
    void ApplyThinkingChoice(int level);
    void UpdateThinkingPill() override;
    void OnToggleAgentMode(wxCommandEvent& event);
    void RecolourAgentButton();
    void RequestModelState();
    void OnModelServiceState(wxCommandEvent& event);
    void OnServerReady(wxCommandEvent& event);
    void OnServerError(wxCommandEvent& event);
    void UpdateModelTooltip(ToolProtocol protocol);
    void RefreshProjectStrip();

    // Sending (my_frame_send.cpp).
    void OnSend(wxCommandEvent& event);
    bool IsConversationModelReady() const;
    bool AnyOtherWindowBusyOnLocalServer() const;
    int ContextBudgetTokens() const override;
    void QueueSend();
    void ClearQueuedPrompt();
    void DispatchQueuedPrompt();
    void OnToolProtocolTimeout(wxTimerEvent& event);
    void ResetSkillDesign();
    void FocusComposer() override;
    void ShowSendControls(bool busy, bool composerEnabled);
    std::string ComposerText() const;
    void ClearComposer() override;

    // Slash commands (my_frame_slash.cpp).
    bool HandleSlashCommand(const std::string& text, bool hasAttachments);
    void StartFireworks();
    void HandleAgentStepsCommand(const std::string& argument);
    void HandleThinkCommand(const std::string& argument);

    // Window commands (my_frame_commands.cpp).
    void OnClose(wxCloseEvent& event);
    void OnStop(wxCommandEvent& event);
    void StopFireworks();
    void OnAnimationTimer(wxTimerEvent& event);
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
    wxPanel* m_chipPanel = nullptr;
    wxWrapSizer* m_chipSizer = nullptr;
    wxBoxSizer* m_inputRowSizer = nullptr;
    wxBoxSizer* m_bodySizer = nullptr;
    wxPanel* m_headerPanel = nullptr;
    wxStaticText* m_titleLabel = nullptr;
    wxPanel* m_modelPill = nullptr;
    wxPanel* m_headerRule = nullptr;
    wxPanel* m_chatColumn = nullptr;
    wxPanel* m_inputPanel = nullptr;
    wxPanel* m_resizeGrip = nullptr;
    int m_inputAreaHeight = 0;
    bool m_closing = false;
    wxStaticText* m_modelLabel = nullptr;
    wxStaticText* m_thinkingLabel = nullptr;
    wxStaticText* m_pillOpenLabel = nullptr;
    wxStaticText* m_pillCloseLabel = nullptr;
    StatusDot* m_statusDot = nullptr;
    wxStaticText* m_protocolBadge = nullptr;
    ToolProtocol m_toolProtocol = kToolProtocolUnknown;

    // The conversation whose turn figures the session holds.
    std::string m_statsConversationPath;

    wxTimer m_prewarmTimer;
    std::string m_prewarmReason;

    UiServices& m_ui;
    std::shared_ptr<bool> m_alive;
    SessionServices m_services;
    AppState* m_app = nullptr;
    ModelService* m_modelService = nullptr;
    std::unique_ptr<ChatDisplay> m_display;
    std::unique_ptr<PendingAttachments> m_attachments;
    ChatDisplaySink m_transcriptSink;
    // The chat turn; it owns the conversation and takes its own events.
    std::unique_ptr<ChatSession> m_session;
    // The window's grep worker on the session's flags; its results go to the
    // session. Stop and closing set its cancel flag.
    std::unique_ptr<GrepExecutor> m_grepExecutor;
    // The session's conversation, asked for at each use.
    CurrentHistory m_history;
    // The Skills and project text of the agent prompts and the strip's counts.
    ProjectContextCache m_projectContext{m_history};
    std::unique_ptr<ModelSwitcher> m_modelSwitcher;
    std::unique_ptr<ConversationController> m_conversations;
    std::unique_ptr<ActivityStrip> m_activityStrip;
    uint64_t m_activityCounter = 0;
    bool m_agentMode = false;
    int m_agentStepCap = 40;

    // A message waiting for its model to load.
    bool m_queuedSend = false;
    bool m_queuedReadyAwaitingProtocol = false;
    std::string m_queuedModelId;
    wxTimer m_protocolWaitTimer;

    wxTimer m_animationTimer;
    std::unique_ptr<FireworksAnimation> m_fireworks;
    wxTimer m_reminderTimer;

    // "/cd", the approval controls and the prompts (my_frame_tools.cpp);
    // a model switch held until the agent turn ends (my_frame_session.cpp).
public:
    void HandleCdCommand(const std::string& argument);
    std::string BuildSystemPromptAddendum() override;
    std::string BuildAgentSystemPrompt() override;

private:
    void EnterApprovalPending() override;
    void LeaveApprovalPending() override;

    std::string m_deferredModelSwitch;

    // Model-service events and the prompt prewarm (my_frame_model_events.cpp);
    // slash commands and typed replies (my_frame_slash.cpp).
public:
    // Read access for tests.
    ToolProtocol CurrentToolProtocol() const override { return m_toolProtocol; }
    // True when a prewarm was queued. The last outcome is the refusal text,
    // or the key of the queued prefix.
    bool MaybePrewarmPromptPrefix(const std::string& reason);
    const std::string& LastPrewarmOutcome() const { return m_lastPrewarmOutcome; }

private:
    void OnToolProtocolDetected(wxThreadEvent& event);
    bool FollowsServiceModel() const;
    // What the session's Skill draft asks of the window.
    void WireSkillDraft();
    std::string m_lastPrewarmOutcome;

    // Composer paste, attachments, the resize grip and dropped files
    // (my_frame_paste.cpp, my_frame_drop.cpp).
public:
    // The composer's paste hooks: true when the paste was taken over.
    bool PasteAsTextAttachment();
    bool PasteClipboardImage();
    void OnAttachFiles(wxCommandEvent& event);
    void RebuildAttachmentChips();
    class wxImage AttachmentThumbnail(const struct PendingAttachment& item);
    int ComposerAutoHeight() const;
    // The per-type functions of drops and of the file picker; true when attached.
    bool AttachImageFile(const std::string& path);
    bool AttachTextFile(const std::string& path);
    bool ImportPdf(const std::string& path);
    bool ImportSpreadsheet(const std::string& path);
    bool ImportWordDocument(const std::string& path);
    bool ImportCsv(const std::string& path);
    bool ImportZip(const std::string& path);
    // A drop as the drop targets hand it over; true when any file was accepted.
    bool HandleDroppedFiles(const std::vector<std::string>& paths);
    // The per-type function of `route`; nullopt when the route attaches nothing.
    std::optional<bool> AttachByRoute(FileRoute route, const std::string& path);
    void EnsureConversationPath() override;

    PendingAttachments* Attachments() const { return m_attachments.get(); }
    wxPanel* ChipPanel() const { return m_chipPanel; }
    wxPanel* ResizeGrip() const { return m_resizeGrip; }
    int ManualInputHeight() const { return m_inputAreaHeight; }
    size_t ThumbnailCacheSize() const;

private:
    void InstallComposerHooks();
    void CreateDropImporter();
    void ApplyComposerHeight();
    bool HandlePlainPasteKey(const wxKeyEvent& event);
    void BindInputResizeHandle();
    int ShowComposerNotice(const struct AttachNotice& notice);
    std::string PasteWorkspaceFolder();
    bool ImportThroughDropImporter(const std::string& path, int route);
    std::shared_ptr<class DropImporter> m_dropImporter;
    std::shared_ptr<class AttachmentThumbnailCache> m_thumbnailCache;
    std::string m_conversationPathPrepared;
    bool m_gripDragging = false;
    int m_gripStartScreenY = 0;
    int m_gripStartHeight = 0;
    int m_gripStartAutoHeight = 0;

    // The context meter, its report and heads-up display.
public:
    ContextMeterController* ContextMeter() const { return m_contextMeter.get(); }
    // The session's view: the meter's label, colour and tooltip.
    void UpdateContextMeter() override;

private:
    std::unique_ptr<ContextMeterController> m_contextMeter;

    // The benchmark command (my_frame_bench.cpp).
    void HandleBenchCommand(const std::string& options);
    bool BenchRunning() const;
    // Stop ends a running benchmark before anything else; true when it did.
    bool StopRunningBenchmark();
    std::unique_ptr<class BenchController> m_bench;

public:
    // For tests: the command as typed after "/bench", and the controller.
    void RunBenchCommand(const std::string& options) { HandleBenchCommand(options); }
    BenchController* Bench() const { return m_bench.get(); }

private:
    // Project, Skill and sidebar menus and the Skill commands
    // (my_frame_menus.cpp, my_frame_skills.cpp).
public:
    void BuildProjectMenu(wxWindow* anchor);
    void BuildSkillsMenu(wxWindow* anchor);
    void ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor);
    // Another conversation (or a new empty chat) took over the window.
    void OnConversationReplaced();
    void ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor);
    // Read access for tests.
    class ProjectStatusStrip* ProjectStrip() const {
        return m_projectStrip.get();
    }
    class ConversationSidebar* Sidebar() const {
        return m_sidebar.get();
    }
    class ProjectController* Projects() const {
        return m_projects.get();
    }
    wxButton* SidebarToggleButton() const { return m_sidebarToggleButton; }
    // Window tests: a built menu goes here instead of popping up.
    std::function<void(wxMenu& menu, wxWindow* anchor)> m_menuPopupHook;

private:
    void BuildProjectStripAndSidebar(class wxSizer* mainSizer);
    void CreateProjectController();
    void UpdateProjectStrip();
    void ApplyMenusTheme(const struct ThemeData& theme);
    void PopupBuiltMenu(wxMenu& menu, wxWindow* anchor, bool belowAnchor);
    void InvalidatePromptContext();
    void OnNewProject(wxCommandEvent& event);
    void OnAttachProject(wxCommandEvent& event);
    void OnOpenProjectFolder(wxCommandEvent& event);
    void OnOpenProjectsFolder(wxCommandEvent& event);
    void OnOpenProjectMd(wxCommandEvent& event);
    void OnAddSourceFiles(wxCommandEvent& event);
    void OnOpenSourcesFolder(wxCommandEvent& event);
    void OnNewWorkflow(wxCommandEvent& event);
    void OnOpenWorkflow(wxCommandEvent& event);
    void OnOpenWorkflowsFolder(wxCommandEvent& event);
    void OnClearProject(wxCommandEvent& event);
    void OnDeleteProject(wxCommandEvent& event);
    void OnOpenSkillsFolder(wxCommandEvent& event);
    void OnToggleSidebar(wxCommandEvent& event);
    void OnNewSkill();
    void OnImportSkill(wxCommandEvent& event);
    void OnExportSkill(wxCommandEvent& event);
    void OnSkillOpen(wxCommandEvent& event);
    bool DeleteSkill(int index, const std::string& label);
    std::unique_ptr<class ProjectStatusStrip> m_projectStrip;
    std::unique_ptr<class ConversationSidebar> m_sidebar;
    std::unique_ptr<class ProjectController> m_projects;
    // The Skills listed by the open dialog, and that dialog's window.
    std::vector<struct ProjectWorkflowInfo> m_listedSkills;
    wxWindow* m_skillDialogParent = nullptr;

    // Settings, about, update and connection-setup commands (SettingsCommands,
    // built in my_frame_settings.cpp).
public:
    wxButton* SettingsButton() const { return m_settingsButton; }
    wxButton* AboutButton() const { return m_aboutButton; }
    SettingsCommands* Settings() const { return m_settingsCommands.get(); }

private:
    void CreateSettingsCommands();
    std::unique_ptr<SettingsCommands> m_settingsCommands;

    // The window as its session's view (my_frame_session.cpp).
    bool WindowClosing() const override { return m_closing; }
    void ShowBusy(bool busy) override;
    void SaveConversation() override;
    void ShowConnectionLost() override;
    ChatTarget ResolveTarget() override;
    std::string ActiveModelId() override;
    std::string SelectedModelId() const override;
    void AgentLoopEnded(AgentStopReason reason) override;

    // The connection-setup command, passed to SettingsCommands (my_frame_settings.cpp).
public:
    std::string SetupConnection(const std::string& provider, const std::string& modelQuery) override;
    // The model a saved connection handed back, applied when the agent turn ends.
    const std::string& DeferredModelSwitch() const { return m_deferredModelSwitch; }
};
