#pragma once

// What the window benchmarks share: `StandinWindow`, the real main window on
// the OpenAI-compatible stand-in, wired as the application wires it, and the
// start, loop, timing and teardown helpers around it.

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "app/app_state.h"
#include "app/main/app_wiring.h"
#include "app/my_app.h"
#include "frame/frame_session_view.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
#include "platform/worker_count.h"
#include "tests/support/openai_standin.h"
#include "tests/support/standin_endpoint.h"
#include "tests/support/test_app.h"
#include "tools/core/tool_registry.h"
#include "transport/endpoint_store.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"

namespace benchwin {

// Milliseconds of a steady-clock span.
inline double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The upper median of a run's figures; 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A whole-number setting from the environment, else `fallback`.
inline int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

inline int& ToolkitAsserts() {
    static int count = 0;
    return count;
}

// Starts the toolkit with the application object the window tests use, in
// the C locale, counting and printing toolkit asserts; false, said on
// stderr, when there is no display.
inline bool StartWindowBench(char* argv0, const char* name) {
    std::setlocale(LC_ALL, "C");
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
            ++ToolkitAsserts();
            std::fprintf(stderr, "assert: %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                         func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
        });
    wxApp::SetInstance(new cvtest::TestApp<MyApp>);
    int wxArgc = 1;
    char* wxArgv[] = {argv0, nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "%s: no display (run it under xvfb-run)\n", name);
        return false;
    }
    if (!wxTheApp->CallOnInit()) return false;
    wxLog::SetLogLevel(wxLOG_Warning);
    return true;
}

// Waits for the background workers and ends the toolkit; `rc`, or 1 when
// the toolkit asserted.
inline int FinishWindowBench(int rc, const char* name) {
    platform::WaitForWorkers(5000);
    wxTheApp->OnExit();
    wxEntryCleanup();
    if (ToolkitAsserts() > 0) {
        std::fprintf(stderr, "%s: %d toolkit assert(s)\n", name, ToolkitAsserts());
        return 1;
    }
    return rc;
}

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

// Ready once the model is active and, when `agent` is given, the window
// opened in that agent mode.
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
        m_ready = RunLoopUntil(10000, [service] { return service->IsModelActive(); }) &&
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
