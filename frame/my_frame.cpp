// MyFrame: members, the construction order and destruction.

#include "frame/my_frame.h"

#include <stdexcept>

#include "agent/agent_loop.h"
#include "agent/tool_result_controller.h"
#include "app/app_state.h"
#include "app/events.h"
#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/bench_controller.h"
#include "frame/agent_trace.h"
#include "frame/conversation_controller.h"
#include "frame/model_ids.h"
#include "frame/model_switcher.h"
#include "library/conversation_sidebar.h"
#include "models/model_service.h"
#include "projects/project_controller.h"
#include "projects/project_status_strip.h"
#include "projects/skill_design_session.h"
#include "transport/chat_request_client.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display.h"
#include "widgets/fireworks_animation.h"
#include "widgets/ui_services.h"

namespace {

AppState* ApplicationState() {
    AppState* state = wxTheApp ? wxGetApp().m_appState.get() : nullptr;
    if (!state) throw std::runtime_error("The main window needs the application state.");
    return state;
}

}  // namespace

MyFrame::MyFrame() : MyFrame(DefaultUiServices()) {}

MyFrame::MyFrame(UiServices& ui)
    : wxFrame(nullptr, wxID_ANY, "Corvantis", wxDefaultPosition, wxSize(1100, 700)),
      m_ui(ui),
      m_alive(std::make_shared<bool>(true)),
      m_app(ApplicationState()),
      m_requestClient(std::make_unique<ChatRequestClient>(this, m_alive)),
      m_history(std::make_unique<ChatHistory>()),
      m_attachments(std::make_unique<PendingAttachments>()),
      m_protocolWaitTimer(this, kProtocolWaitTimerId),
      m_animationTimer(this, kAnimationTimerId),
      m_pythonSessionTimer(this, kPythonSessionTimerId),
      m_streamFlushTimer(this, kStreamFlushTimerId),
      m_reminderTimer(this, kReminderTimerId) {
    m_toolCallDetector.Reset();
    InitializeCoreServices();
    SetBackgroundColour(m_app->m_theme.background);
    BindProjectAndSkillCommands();
    BuildMainLayout();
    InitializeChatDisplayAndDropImports();
    CreateControllersAndCallbacks();
    BindFrameEvents();
    InstallInputIntegrations();
    FinishStartup();
}

void MyFrame::InitializeCoreServices() {
    m_agentMode = m_app->m_agentDefaultOn;
    m_modelService = wxGetApp().m_modelService.get();
    if (!m_modelService) throw std::runtime_error("The main window needs the model service.");
    m_modelService->AttachFrameSink(this, m_alive,
                                    [this] { return static_cast<FrameBusyKind>(BusyKindForModelService()); });
}

int MyFrame::BusyKindForModelService() const {
    if (!IsBusy()) return 0;
    if (!m_modelSwitcher) return 1;
    // The selection, not the request's model name, tells a remote model.
    const std::string& selection = m_modelSwitcher->m_currentModelId;
    return IsRemoteModelId(!selection.empty() ? selection : m_app->m_model) ? 2 : 1;
}

bool MyFrame::IsBusy() const {
    return m_busyState != 0 || BenchRunning() || (m_conversations && m_conversations->IsBusy()) ||
           m_agentTurnActive;
}

MyFrame::~MyFrame() {
    ClearAliveFlag(m_alive);
    if (m_modelService) m_modelService->DetachFrameSink(this);
    ClearWindowConversation(this);
    m_executors.CancelAll();
    // The transcript controller goes before its control does.
    m_display.reset();
}
