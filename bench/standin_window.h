#pragma once

// The real main window on the OpenAI-compatible stand-in, wired as the
// application wires it, for the benchmarks that time the window itself.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <wx/evtloop.h>
#include <wx/timer.h>

#include "app/app_state.h"
#include "app/main/app_wiring.h"
#include "app/my_app.h"
#include "frame/frame_session_view.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
#include "tests/support/openai_standin.h"
#include "tests/support/standin_endpoint.h"
#include "tools/core/tool_registry.h"
#include "transport/endpoint_store.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"

namespace benchwin {

// Runs the toolkit's event loop, as the application does, until `done`
// holds or `ms` pass, looking every `checkEveryMs`; true when `done` held.
inline bool RunLoopUntil(int ms, const std::function<bool()>& done, int checkEveryMs = 5) {
    using Clock = std::chrono::steady_clock;
    if (done()) return true;
    wxGUIEventLoop loop;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    bool met = false;
    wxTimer check;
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        met = done();
        if (met || Clock::now() >= deadline) loop.Exit();
    });
    check.Start(checkEveryMs);
    loop.Run();
    check.Stop();
    return met;
}

// One shown main window whose model is the stand-in's; `agent`, when given,
// is the agent-mode default the window must open with.
class StandinWindow {
public:
    StandinWindow(cvtest::OpenAiStandin& standin, std::optional<bool> agent) {
        MyApp& app = wxGetApp();
        // Tools once per process, as MyApp::OnInit installs them.
        static const bool toolsRegistered = (RegisterAllTools(), true);
        (void)toolsRegistered;
        app.m_appState = std::make_unique<AppState>(MakeAppStateParts());
        if (!app.m_appState->Initialize()) return;
        if (agent) app.m_appState->SetAgentDefaultOn(*agent);
        app.m_modelService = std::make_unique<ModelService>(app.m_appState.get());
        EndpointStore store;
        store.Load();
        store.Upsert(cvtest::StandinEndpoint(standin.BaseUrl()));
        if (!store.Save()) return;
        app.m_appState->SaveLastSelection(cvtest::kStandinModelId);

        m_frame = new MyFrame();
        m_frame->SetSize(wxSize(1200, 900));
        m_frame->Show(true);
        ModelService* service = app.m_modelService.get();
        m_ready = RunLoopUntil(10000, [service] { return service->m_modelActive; }) &&
                  (!agent || m_frame->View()->AgentMode() == *agent);
        m_ctrl = dynamic_cast<ChatDisplayCtrl*>(m_frame->Display()->Control());
        m_ready = m_ready && m_ctrl != nullptr;
        RunLoopUntil(300, [] { return false; });
    }

    ~StandinWindow() {
        if (m_frame) {
            if (m_ctrl) m_ctrl->m_paintObserver = nullptr;
            bool destroyed = false;
            m_frame->Bind(wxEVT_DESTROY, [&destroyed, this](wxWindowDestroyEvent& event) {
                if (event.GetEventObject() == m_frame) destroyed = true;
                event.Skip();
            });
            m_frame->Close(true);
            RunLoopUntil(5000, [&destroyed] { return destroyed; });
        }
        RunLoopUntil(100, [] { return false; });
        MyApp& app = wxGetApp();
        app.m_modelService.reset();
        app.m_appState.reset();
        app.m_windowConversations.clear();
    }

    StandinWindow(const StandinWindow&) = delete;
    StandinWindow& operator=(const StandinWindow&) = delete;

    bool Ready() const { return m_ready; }
    MyFrame* Frame() const { return m_frame; }
    ChatDisplayCtrl* Ctrl() const { return m_ctrl; }

private:
    MyFrame* m_frame = nullptr;
    ChatDisplayCtrl* m_ctrl = nullptr;
    bool m_ready = false;
};

}  // namespace benchwin
