#include "tests/frame/frame_window_fixture.h"

#include <stdexcept>
#include <thread>

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/button.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/events.h"
#include "app/main/app_wiring.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "tools/core/tool_registry.h"
#include "transport/endpoint_store.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"
#include "conversation/chat_history.h"
#include "tests/support/free_port.h"
#include "tests/support/gui_test.h"
#include "tests/support/llama_standin_script.h"
#include "tests/support/standin_endpoint.h"

namespace cvtest {

void FrameWindowTest::SetUp() {
    m_home = std::make_unique<TempHome>();
    m_records = std::make_unique<TempDir>();
    StartApplication();
}

void FrameWindowTest::StartApplication() {
    MyApp& app = wxGetApp();
    // Wired as MyApp::OnInit wires the real application; tools once per process.
    static const bool toolsRegistered = (RegisterAllTools(), true);
    (void)toolsRegistered;
    app.m_appState = std::make_unique<AppState>(MakeAppStateParts());
    // On failure this returns before the model service is made, which leaves the service pointer
    // empty.
    ASSERT_TRUE(app.m_appState->Initialize());
    // A returning user: the first-run downloader opens only in the tests
    // that ask for it.
    app.m_appState->MarkFirstRunCompleted();
    // Launches never meet another program on the product's port.
    LocalServerEnvironment server;
    // A free port is chosen on each start, so a restart within one test may get another one.
    server.launchPort = FreeLoopbackPort();
    server.spawnSlotWorker = [this](std::function<void()> body) {
        // The flag is read when a worker is asked for, not when the service is made, so a test can
        // set it after SetUp. Throwing means the body never runs.
        if (m_holdSlotWorker) throw std::runtime_error("held by the test");
        std::thread(std::move(body)).detach();
    };
    app.m_modelService = std::make_unique<ModelService>(app.m_appState.get(), std::move(server));
}

void FrameWindowTest::TearDown() {
    StopApplication();
    StopUsingLlamaStandin();
    m_standin.Stop();
    m_records.reset();
    m_home.reset();
}

void FrameWindowTest::StopApplication() {
    // Works on a copy of the window list, because closing a frame removes it from
    // wxTopLevelWindows and would upset a loop over the list itself.
    for (wxWindow* window : std::vector<wxWindow*>(wxTopLevelWindows.begin(), wxTopLevelWindows.end()))
        if (auto* frame = dynamic_cast<MyFrame*>(window)) CloseWindow(frame);
    Settle();
    MyApp& app = wxGetApp();
    // The service was given a raw pointer to the state, so it has to go first.
    app.m_modelService.reset();
    app.m_appState.reset();
    m_frame = nullptr;
}

MyFrame* FrameWindowTest::NewWindow() {
    return new MyFrame(m_ui, m_wrapView);
}

MyFrame* FrameWindowTest::OpenWindow(const std::string& baseUrl) {
    return OpenWindowWithConnection(StandinEndpoint(baseUrl), kStandinModelId);
}

MyFrame* FrameWindowTest::OpenWindowWithConnection(const EndpointStore::Endpoint& endpoint,
                                                   const std::string& selection) {
    // The connection and the selection are written before the window exists, so that it finds both
    // when it starts up.
    EndpointStore store;
    store.Load();
    store.Upsert(endpoint);
    EXPECT_TRUE(store.Save());
    wxGetApp().m_appState->SaveLastSelection(selection);

    m_frame = NewWindow();
    m_frame->Show(true);
    ModelService* service = wxGetApp().m_modelService.get();
    EXPECT_TRUE(WaitUntil([service] { return service->IsModelActive(); }));
    return m_frame;
}

MyFrame* FrameWindowTest::OpenWindowOnStandin(const std::vector<std::string>& replyArgs) {
    if (!m_standin.Start(replyArgs, m_records->Path())) {
        ADD_FAILURE() << "stand-in server did not start";
        return nullptr;
    }
    return OpenWindow(m_standin.BaseUrl());
}

void FrameWindowTest::UseLocalStandin(const std::vector<std::string>& script) {
    ASSERT_TRUE(UseLlamaStandin(*m_records));
    WriteLlamaStandinScript(*m_records, script);
}

MyFrame* FrameWindowTest::OpenWindowOnLocalStandin(const std::vector<std::string>& script,
                                                   const std::string& modelPath) {
    UseLocalStandin(script);
    if (!Exists(modelPath)) {
        MakeDirs(ParentDirectory(modelPath));
        WriteFile(modelPath, "GGUF");
    }
    m_frame = NewWindow();
    m_frame->Show(true);
    Settle();
    // What picking the model does.
    ModelService* service = wxGetApp().m_modelService.get();
    m_frame->Switcher()->SetCurrentModelId(modelPath);
    EXPECT_TRUE(service->RequestLocalModel(modelPath, service->LaunchOptions()));
    EXPECT_TRUE(WaitUntil([service] { return service->IsModelActive(); })) << service->StateMessage();
    Settle();
    return m_frame;
}

void FrameWindowTest::TypeAndSend(const std::string& text) {
    m_frame->Input()->SetFocus();
    // ChangeValue sends no text event, unlike SetValue, so the Enter event built below is the only
    // one this helper raises.
    m_frame->Input()->ChangeValue(wxString::FromUTF8(text));
    wxCommandEvent enter(wxEVT_TEXT_ENTER, m_frame->Input()->GetId());
    enter.SetEventObject(m_frame->Input());
    m_frame->Input()->GetEventHandler()->ProcessEvent(enter);
}

bool FrameWindowTest::WaitIdle(int ms) {
    // Lets events already queued run first. Otherwise a turn that is about to start could be
    // missed and the session taken for idle.
    Settle();
    return WaitUntil([this] { return m_frame->Session().Busy() == SessionBusy::Idle; },
                     std::chrono::milliseconds(ms));
}

std::string FrameWindowTest::Transcript() const {
    return m_frame->Display()->DumpTranscript();
}

std::string FrameWindowTest::RecordedBody(int n) const {
    return Exists(m_records->Sub("body_" + std::to_string(n) + ".json"))
               ? ReadFile(m_records->Sub("body_" + std::to_string(n) + ".json"))
               : std::string();
}

std::string FrameWindowTest::ConversationFileText() const {
    // The turn's save is written by the window's background writer.
    m_frame->Conversations()->WaitForBackgroundSaves();
    const std::string path = m_frame->Session().History()->GetFilePath();
    return !path.empty() && Exists(path) ? ReadFile(path) : std::string();
}

void FrameWindowTest::CloseWindow(MyFrame* frame) {
    // Shared with the handler, because the wait can time out and return while the frame, and the
    // handler with it, still lives.
    auto destroyed = std::make_shared<bool>(false);
    frame->Bind(wxEVT_DESTROY, [destroyed, frame](wxWindowDestroyEvent& event) {
        // Destroy events of child windows travel up to the frame as well; only the frame's own one
        // counts.
        if (event.GetEventObject() == frame) *destroyed = true;
        event.Skip();
    });
    frame->Close(true);
    WaitUntil([destroyed] { return *destroyed; });
    if (frame == m_frame) m_frame = nullptr;
}

}  // namespace cvtest
