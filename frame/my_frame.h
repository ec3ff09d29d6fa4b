#pragma once

// The main chat window. Built with no arguments: it takes the application
// state and the model service from the application object, which must exist
// first. The creator shows it; the toolkit destroys it after its close
// handler let the close through.
//
// The class is split by concern over several files:
//   my_frame.cpp           members, construction order, busy test, destruction
//   my_frame_layout.cpp    widgets and sizers
//   my_frame_wiring.cpp    controllers, callbacks, event bindings, start-up tail
//   my_frame_state.cpp     busy state, thinking level, agent mode, model state
//   my_frame_send.cpp      sending a message and the queue while a model loads
//   my_frame_receive.cpp   streamed deltas, completion, errors, generated images
//   my_frame_slash.cpp     slash commands typed into the composer
//   my_frame_stats.cpp     turn statistics and calibration files
//   my_frame_commands.cpp  Stop, close, new chat, new window, timer ticks

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "app/chat_target.h"
#include "frame/streaming_tool_call_detector.h"
#include "frame/tool_executor_flags.h"
#include "transport/turn_stats.h"
#include "conversation/request_breakdown.h"

class AppState;
class ChatDisplay;
class ChatDisplayCtrl;
class ChatHistory;
class ChatInputCtrl;
class ChatRequestClient;
class ConversationController;
class FireworksAnimation;
class ActivityStrip;
class ModelService;
class ModelSwitcher;
class PendingAttachments;
class StatusDot;
class wxBoxSizer;
class wxButton;
class wxMenu;
class wxPanel;
class wxStaticText;
class wxWrapSizer;

class MyFrame : public wxFrame {
public:
    static constexpr int kAnimationTimerId = 8000;
    static constexpr int kStreamFlushTimerId = 8001;
    static constexpr int kReminderTimerId = 8002;
    static constexpr int kPythonSessionTimerId = 8003;
    static constexpr int kProtocolWaitTimerId = 8004;

    MyFrame();
    ~MyFrame() override;

    // The window's one busy test.
    bool IsBusy() const;

    void AppendTurnStats(const TurnStats& stats);
    void AppendContextCalibration(long long promptTokens);
    void LoadRecentTurnStats();

    void OpenNewWindow();
    void ApplyTheme();
    // Gives the composer the focus back once the toolkit has finished its
    // own focus handling after a drop, a file pick or a paste.
    void RestoreComposerFocusDeferred();

    // A user-typed tool run started on `executor`; Stop cancels that
    // executor, whatever busy number the tool name maps to.
    void BeginManualToolRun(const std::string& toolName, ToolExecutorKind executor);
    int BusyStateForTool(const std::string& toolName) const;

    // Read access for tests and for the controllers that take the window.
    const std::shared_ptr<bool>& AliveFlag() const { return m_alive; }
    ChatHistory* History() const { return m_history.get(); }
    ChatDisplay* Display() const { return m_display.get(); }
    ChatInputCtrl* Input() const { return m_input; }
    ChatRequestClient& RequestClient() const { return *m_requestClient; }
    ModelSwitcher* Switcher() const { return m_modelSwitcher.get(); }
    int BusyState() const { return m_busyState; }
    int RequestId() const { return m_requestId; }
    bool AgentMode() const { return m_agentMode; }
    int AgentStepCap() const { return m_agentStepCap; }
    bool FireworksRunning() const { return m_fireworks != nullptr; }
    bool SendQueued() const { return m_queuedSend; }
    const WindowToolExecutors& Executors() const { return m_executors; }
    // How many flushes wrote streamed text into the transcript.
    uint64_t StreamFlushWrites() const { return m_streamFlushWrites; }
    const TurnStats& LastTurnStats() const { return m_lastTurnStats; }
    const std::vector<TurnStats>& RecentTurnStats() const { return m_recentTurnStats; }
    wxButton* SendButton() const { return m_sendButton; }
    wxButton* StopButton() const { return m_stopButton; }
    wxButton* NewChatButton() const { return m_newChatButton; }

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
    int BusyKindForModelService() const;
    wxColour HoverColour() const;
    wxColour AgentButtonColour() const;
    void BindHover(wxWindow* window, bool restingIsText);
    void OnCharHook(wxKeyEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnInputTextChanged(wxCommandEvent& event);

    // Busy state, thinking and agent mode (my_frame_state.cpp).
    void SetBusyState(bool busy);
    void SetApprovalPending(bool pending);
    bool IsThinkingOffUnsupported() const;
    void BuildThinkingMenu(wxMenu& menu);
    void ShowThinkingMenu();
    void AppendThinkingSubmenu(wxMenu& menu);
    void ApplyThinkingChoice(int level);
    void UpdateThinkingPill();
    void OnToggleAgentMode(wxCommandEvent& event);
    void RecolourAgentButton();
    void RequestModelState();
    void OnModelServiceState(wxCommandEvent& event);
    void OnServerReady(wxCommandEvent& event);
    void OnServerError(wxCommandEvent& event);
    void UpdateModelTooltip(int protocol);
    void RefreshProjectStrip();
    void ResolveApproval(bool approve, bool forChat);

    // Sending (my_frame_send.cpp).
    void OnSend(wxCommandEvent& event);
    bool IsConversationModelReady() const;
    bool AnyOtherWindowBusyOnLocalServer() const;
    int ContextBudgetTokens() const;
    void QueueSend();
    void ComposeUserMessage(std::string text, bool hasAttachments);
    void StartChatRequest();
    void ClearQueuedPrompt();
    void DispatchQueuedPrompt();
    void OnToolProtocolTimeout(wxTimerEvent& event);
    void ResetSkillDesign();
    void FocusComposer();
    void ShowSendControls(bool busy, bool composerEnabled);
    std::string ComposerText() const;
    void ClearComposer();

    // Receiving (my_frame_receive.cpp).
    void OnChatDelta(wxCommandEvent& event);
    void OnStreamFlushTimer(wxTimerEvent& event);
    void FlushStreamBuffer();
    void ResetStreamBuffer();
    void OnChatComplete(wxCommandEvent& event);
    void OnChatError(wxCommandEvent& event);
    void SaveGeneratedImages(const std::vector<std::string>& images);
    void EndTurn();

    // Slash commands (my_frame_slash.cpp).
    bool HandleSlashCommand(const std::string& text, bool hasAttachments);
    void StartFireworks();
    void HandleAgentStepsCommand(const std::string& argument);
    void HandleThinkCommand(const std::string& argument);

    // Window commands (my_frame_commands.cpp).
    void OnClose(wxCloseEvent& event);
    void OnStop(wxCommandEvent& event);
    void StopGeneration();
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
    wxStaticText* m_contextMeterLabel = nullptr;

    // Turn statistics of the shown conversation.
    TurnStats m_lastTurnStats;
    std::vector<TurnStats> m_recentTurnStats;
    long long m_lastPromptTokens = -1;
    long long m_lastCompletionTokens = -1;
    bool m_haveServerCount = false;
    uint64_t m_countedChangeCounter = 0;
    RequestBreakdown m_lastRequestComposition;
    std::string m_statsConversationPath;
    bool m_statsLoaded = false;

    wxTimer m_prewarmTimer;
    std::string m_prewarmReason;

    std::shared_ptr<bool> m_alive;
    int m_requestId = 0;
    AppState* m_app = nullptr;
    std::unique_ptr<ChatRequestClient> m_requestClient;
    std::unique_ptr<ChatDisplay> m_display;
    std::unique_ptr<ChatHistory> m_history;
    std::unique_ptr<PendingAttachments> m_attachments;
    ModelService* m_modelService = nullptr;
    WindowToolExecutors m_executors;
    ToolExecutorKind m_runningToolExecutor = ToolExecutorKind::None;
    std::unique_ptr<ModelSwitcher> m_modelSwitcher;
    std::unique_ptr<ConversationController> m_conversations;
    std::unique_ptr<ActivityStrip> m_activityStrip;
    uint64_t m_activityCounter = 0;
    bool m_agentMode = false;
    int m_agentStepCap = 40;
    bool m_agentTurnActive = false;

    // A message waiting for its model to load.
    bool m_queuedSend = false;
    bool m_queuedReadyAwaitingProtocol = false;
    std::string m_queuedModelId;
    wxTimer m_protocolWaitTimer;

    StreamingToolCallDetector m_toolCallDetector;
    size_t m_shownVisibleLength = 0;
    int m_busyState = 0;
    wxTimer m_animationTimer;
    wxTimer m_pythonSessionTimer;
    std::unique_ptr<FireworksAnimation> m_fireworks;
    wxTimer m_streamFlushTimer;
    std::string m_streamBuffer;
    int m_streamBufferRequestId = 0;
    uint64_t m_streamFlushWrites = 0;
    wxTimer m_reminderTimer;

    // Agent events, the agent trace, tool commands, approvals and the tool context
    // (my_frame_agent.cpp, my_frame_tools.cpp).
    // >>> agent
    void HandleCdCommand(const std::string& argument);
    void RunSlashToolCommand(const std::string& toolName, const std::string& arguments);
    // <<< agent

    // Model-service events and the prompt prewarm (my_frame_model_events.cpp);
    // slash commands and typed replies (my_frame_slash.cpp).
    // >>> model_events
    // <<< model_events

    // Composer paste, attachments, the resize grip and dropped files
    // (my_frame_paste.cpp, my_frame_drop.cpp).
    // >>> paste
    // <<< paste

    // Context meter, context report and heads-up display (my_frame_context.cpp).
    // >>> context
    // <<< context

    // The benchmark command (my_frame_bench.cpp).
    // >>> bench
    void HandleBenchCommand(const std::string& options);
    // <<< bench

    // Project, Skill and sidebar menus and the Skill commands
    // (my_frame_menus.cpp, my_frame_skills.cpp).
    // >>> menus
    // <<< menus

    // Settings, about and update commands (my_frame_settings.cpp).
    // >>> settings
    // <<< settings
};
