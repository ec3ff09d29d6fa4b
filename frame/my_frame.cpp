// MyFrame: members, the construction order and destruction.

#include "frame/my_frame.h"
#include "frame/tool_context_parts.h"

#include <stdexcept>

#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/bench_command.h"
#include "frame/window_fit_controller.h"
#include "frame/command_run_controller.h"
#include "frame/context_meter_controller.h"
#include "frame/conversation_controller.h"
#include "models/model_ids.h"
#include "frame/model_switcher.h"
#include "frame/settings_commands.h"
#include "library/conversation_sidebar.h"
#include "models/model_service.h"
#include "frame/project_menus.h"
#include "frame/py_session_idle_timer.h"
#include "session/chat_session.h"
#include "session/session_timer.h"
#include "tools/files/grep_executor.h"
#include "tools/web/web_fetch_executor.h"
#include "tools/core/tool_run_result.h"
#include "tools/exec/python_executor.h"
#include "tools/exec/python_session_manager.h"
#include "transport/secrets_store.h"
#include "transport/chat_request_client.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display.h"
#include "frame/header_controller.h"
#include "frame/send_controller.h"
#include "frame/slash_command_handler.h"
#include "frame/window_command_texts.h"
#include "widgets/ui_services.h"

namespace {

// The one place the window reaches the application object.
SessionServices ApplicationServices(UiServices& ui) {
    SessionServices services;
    services.ui = &ui;
    services.toolReferences = ProjectReferenceLookups();
    // wxGetApp() dereferences the global application pointer, so it is reached only when that
    // pointer is set.
    if (wxTheApp) {
        MyApp& app = wxGetApp();
        services.app = app.m_appState.get();
        services.models = app.m_modelService.get();
        services.windows = &app;
    }
    // A throw here leaves the constructor while m_services is being initialised: no session or
    // worker exists yet, and the destructor body does not run.
    if (!services.app) throw std::runtime_error(kWindowNeedsAppStateText);
    if (!services.models) throw std::runtime_error(kWindowNeedsModelServiceText);
    return services;
}

}  // namespace

MyFrame::MyFrame() : MyFrame(DefaultUiServices()) {}

// Members are initialised in declaration order and build on earlier ones: the focus wrapper
// becomes m_ui, m_ui goes into the services record, and the session takes that record, the view,
// the sink and the attachments. Destruction runs in reverse, so the session goes before the view
// it refers to. Moving a declaration in the header changes both orders.
MyFrame::MyFrame(UiServices& ui, const SessionViewWrapper& wrapView)
    : wxFrame(nullptr, wxID_ANY, kWindowTitle, wxDefaultPosition, wxSize(1100, 700)),
      m_focusUi(ui, [this] { RestoreComposerFocusDeferred(); }),
      m_ui(m_focusUi),
      m_alive(std::make_shared<bool>(true)),
      m_services(ApplicationServices(m_ui)),
      m_app(m_services.app),
      m_modelService(m_services.models),
      m_composer(std::make_unique<ComposerAttachments>(ComposerDeps())),
      m_transcriptSink(m_display, m_app),
      m_view(std::make_unique<FrameSessionView>(SessionViewParts())),
      m_wrappedView(wrapView ? wrapView(*m_view) : nullptr),
      m_session(std::make_unique<ChatSession>(m_services, m_wrappedView ? *m_wrappedView : *m_view,
                                              m_transcriptSink, nullptr, m_composer->Attachments(), m_alive,
                                              this)),
      m_history([this] { return m_session->History(); }),
      m_reminderTimer(this, kReminderTimerId) {
    InitializeCoreServices();
    SetBackgroundColour(m_app->Theme().background);
    CreateProjectMenus();
    BuildMainLayout();
    InitializeChatDisplayAndDropImports();
    CreateControllersAndCallbacks();
    BindFrameEvents();
    InstallInputIntegrations();
    FinishStartup();
}

// Builds the tool workers around the session, hands them over as one record and then attaches the
// window to the model service. The session has to exist first, since it supplies the cancel flags
// and receives the results. The workers also get m_alive, which the destructor clears.
void MyFrame::InitializeCoreServices() {
    // The session's flags: its one cancel road reaches a running search.
    WindowToolExecutors& flags = m_session->ToolExecutors();
    m_grepExecutor =
        std::make_unique<GrepExecutor>(m_session.get(), m_alive, flags.grepCancel, flags.grepBusy);
    m_webFetchExecutor = std::make_unique<WebFetchExecutor>(m_session.get(), m_alive, flags.webFetchCancel);
    // The lambda keeps its own copy of the fetch flag instead of `this`, so calling it touches no
    // window member.
    flags.abortWebRequest = [cancel = flags.webFetchCancel] { CancelWebFetch(cancel); };
    CommandRunController::Parts commandParts;
    commandParts.session = m_session.get();
    commandParts.alive = m_alive;
    // This callback and the progress one below test their widget at call time, since both pointers
    // are still empty when the callbacks are stored.
    commandParts.notice = [this](const std::string& text) {
        if (m_display) m_display->AppendSystemMessage(text);
    };
    commandParts.progress = [this](const std::string& line) {
        if (m_activityStrip) m_activityStrip->SetDetail(line);
    };
    commandParts.closing = [this] { return m_closing; };
    m_commandRuns = std::make_unique<CommandRunController>(std::move(commandParts));
    PythonExecutor::Parts pythonParts;
    pythonParts.owner = m_session.get();
    pythonParts.ownerAlive = m_alive;
    pythonParts.cancel = flags.pythonCancel;
    // Read on the GUI thread at each start; only a user script gets them.
    pythonParts.secrets = [this] {
        SecretsStore* store = m_app->GetSecretsStore();
        // Without a store the script gets an empty list, so it starts with no injected variables.
        return store ? store->BuildEnvInjections() : PythonEnvList{};
    };
    m_pythonExecutor = std::make_unique<PythonExecutor>(std::move(pythonParts));
    PythonSessionManager::Parts sessionParts;
    sessionParts.owner = m_session.get();
    sessionParts.alive = m_alive;
    sessionParts.cancel = flags.pythonSessionCancel;
    m_pySessions = std::make_unique<PythonSessionManager>(std::move(sessionParts));
    // The timer works on the manager by reference; it is declared after the manager and so is
    // destroyed before it.
    m_pySessionTimer = std::make_unique<PySessionIdleTimer>(*m_pySessions);
    // The record carries plain pointers; ownership stays with the window's unique_ptr members.
    DispatchDeps deps;
    deps.grep = m_grepExecutor.get();
    deps.command = m_commandRuns->Executor();
    deps.python = m_pythonExecutor.get();
    deps.pythonSession = m_pySessions.get();
    deps.webFetch = m_webFetchExecutor.get();
    m_session->SetToolWorkers(deps);
    // Grep's record lives with grep: the window unpacks it into grep's card.
    m_session->Bind(EVT_GREP_RESULT, [this](wxCommandEvent& event) {
        const auto grep = TakeClientData<GrepResultClientData>(event);
        // An event without a record is still passed on, as a null card that is not cancelled, so
        // the session hears that the run ended.
        if (!grep) {
            m_session->OnGrepResult(nullptr, false);
            return;
        }
        // Read before the next line moves the result away.
        const bool cancelled = grep->Result().cancelled;
        const ToolRunResult card = MakeGrepRunResult(std::move(grep->Result()));
        // The card is a local passed by address, so the pointer is good only during this call.
        m_session->OnGrepResult(&card, cancelled);
    });
    // `this` is also the key the destructor detaches with.
    m_modelService->AttachFrameSink(this, m_alive, [this] { return BusyKindForModelService(); });
}

// Tells the model service what a busy window is using. An empty selection falls back to the Model
// setting: with nothing selected and a file path in the setting, a busy window reports
// LocalServer, while a "remote:" selection reports RemoteModel.
FrameBusyKind MyFrame::BusyKindForModelService() const {
    if (!IsBusy()) return FrameBusyKind::None;
    // The service can ask as soon as the sink is attached, which happens before the switcher is
    // built.
    if (!m_modelSwitcher) return FrameBusyKind::LocalServer;
    // The selection, not the request's model name, tells a remote model.
    const std::string& selection = m_modelSwitcher->CurrentModelId();
    return IsRemoteModelId(!selection.empty() ? selection : m_app->Settings().model)
               ? FrameBusyKind::RemoteModel
               : FrameBusyKind::LocalServer;
}

// A running turn, a benchmark or a busy conversation controller each suffices. The last two are
// tested for null because they are created after the session.
bool MyFrame::IsBusy() const {
    return !m_session->IsTurnIdle() || (m_bench && m_bench->IsRunning()) ||
           (m_conversations && m_conversations->IsBusy());
}

MyFrame::~MyFrame() {
    // Cleared first, so code holding the flag sees the window as gone before the workers are told
    // to stop.
    ClearAliveFlag(m_alive);
    if (m_grepExecutor) m_grepExecutor->Cancel();
    if (m_webFetchExecutor) m_webFetchExecutor->Cancel();
    // The worker outlives the window; without its window it only has to stop.
    if (m_pythonExecutor && m_pythonExecutor->Busy()) m_pythonExecutor->CancelFlag()->store(true);
    // Detached while the members still exist, because the busy callback reads the session and the
    // switcher through `this`.
    if (m_modelService) m_modelService->DetachFrameSink(this);
    // `windows` needs no null test: ApplicationServices sets it together with `app` and throws
    // when `app` is null.
    m_services.windows->ClearWindowConversation(this);
    // The transcript controller goes before its control does.
    m_display.reset();
}
