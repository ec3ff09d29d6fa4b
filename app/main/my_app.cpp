#include "app/my_app.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include <Poco/Logger.h>
#include <wx/clipbrd.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/events.h"
#include "app/main/app_wiring.h"
#include "frame/my_frame.h"
#include "models/local_server_manager.h"
#include "models/model_service.h"
#include "platform/new_window_channel.h"
#include "platform/user.h"
#include "platform/worker_count.h"
#include "settings/update_installer.h"
#include "tools/core/tool_registry.h"
#include "widgets/ui_services.h"

namespace {

constexpr int kSecondLaunchTries = 20;
constexpr int kSecondLaunchPauseMs = 100;
constexpr int kNewWindowOffset = 48;

const char* const kAlreadyRunningText =
    "Corvantis is already running, but it did not respond to the new-window request.\n\n"
    "Use Ctrl+Shift+N in the existing window to open another one.";

void StartupError(const wxString& detail) {
    wxMessageBox("Corvantis could not start.\n\n" + detail, "Startup Error", wxOK | wxICON_ERROR);
}

}  // namespace

MyApp::MyApp() = default;

bool MyApp::Initialize(int& argc, wxChar** argv) {
    // Nothing here draws with OpenGL, yet GDK would load the GL driver while
    // it opens the display just to rank the screen's visuals: tens of
    // milliseconds and megabytes before the first window. A value the user
    // set is kept, and ours is not passed on to the programs we start.
    const bool setGl = std::getenv("GDK_GL") == nullptr;
    if (setGl) ::setenv("GDK_GL", "disable", 0);
    const bool ok = wxApp::Initialize(argc, argv);
    if (setGl) ::unsetenv("GDK_GL");
    return ok;
}

MyApp::~MyApp() {
    // Members go in reverse declaration order: the checker first (the instance
    // name becomes free), the registries, the model service, then the state,
    // whose destructor writes the last log line.
    StopNewWindowListener();
}

bool MyApp::OnInit() {
    if (!wxApp::OnInit()) return false;

    SetAppName("Corvantis");
    SetAppDisplayName("Corvantis");
    // Config file and data folder must never collide (the classic layout puts
    // both at ~/.Corvantis).
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);

    const wxString instanceName = "Corvantis-" + wxGetUserId();
    m_instanceChecker = std::make_unique<wxSingleInstanceChecker>();
    m_instanceChecker->Create(instanceName, wxString::FromUTF8(platform::RuntimeDir()));
    if (m_instanceChecker->IsAnotherRunning()) {
        RunSecondLaunch();
        return false;
    }

    wxInitAllImageHandlers();
    UpdateInstaller::CleanupUpdateFolder();
    EnsureAppFolders();

    m_appState = std::make_unique<AppState>(MakeAppStateParts());
    if (!m_appState->Initialize()) {
        StartupError("Failed to initialize application state (settings/configuration unavailable).");
        return false;
    }

    m_modelService = std::make_unique<ModelService>(m_appState.get());
    RegisterAllTools();
    RegisterModelDialogs();

    try {
        ChatFolderMigrationResult migration = MigrateChatFolders();
        Poco::Logger* log = m_appState->Logger();
        if (log && (migration.moved || migration.skipped || migration.failed)) {
            log->information("Chat folder migration: moved " + std::to_string(migration.moved) +
                             ", skipped " + std::to_string(migration.skipped) + ", failed " +
                             std::to_string(migration.failed));
            for (const std::string& path : migration.failedPaths)
                log->warning("Chat folder not migrated (in use?): " + path);
        }
    } catch (...) {
        // The older layout stays where it is; start-up goes on.
    }

    try {
        MyFrame* frame = new MyFrame(DefaultUiServices());
        frame->Show(true);
        StartNewWindowListener();
    } catch (const std::exception& e) {
        StartupError(wxString::FromUTF8(e.what()));
        return false;
    }
    return true;
}

bool MyApp::RunSecondLaunch() {
    for (int attempt = 0; attempt < kSecondLaunchTries; ++attempt) {
        if (platform::SendNewWindowRequest()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSecondLaunchPauseMs));
    }
    wxMessageBox(kAlreadyRunningText, "Corvantis", wxOK | wxICON_INFORMATION);
    return false;
}

bool MyApp::StartNewWindowListener() {
    m_listener = std::make_unique<platform::NewWindowListener>();
    // Runs on the listener thread: only the app's thread-safe queue is touched.
    bool started = m_listener->Start([this] { CallAfter(&MyApp::OpenNewWindow); });
    if (!started) {
        if (m_appState && m_appState->Logger())
            m_appState->Logger()->warning(
                "New-window listener could not start; second launches cannot open windows");
        m_listener.reset();
    }
    return started;
}

void MyApp::StopNewWindowListener() {
    if (m_listener) {
        m_listener->Stop();
        m_listener.reset();
    }
}

void MyApp::OpenNewWindow() {
    if (m_listener) m_listener->TakeRequest();
    MyFrame* frame = nullptr;
    try {
        frame = new MyFrame(DefaultUiServices());
    } catch (const std::exception& e) {
        if (m_appState && m_appState->Logger())
            m_appState->Logger()->error(std::string("Second-launch new window failed: ") + e.what());
        return;
    }
    if (frame->IsMaximized()) frame->Maximize(false);
    if (wxWindow* top = GetTopWindow(); top && top != frame) {
        wxPoint pos = top->GetPosition();
        frame->Move(pos.x + kNewWindowOffset, pos.y + kNewWindowOffset);
    }
    frame->Show(true);
    frame->Raise();
}

int MyApp::OnExit() {
    if (wxTheClipboard) wxTheClipboard->Flush();
    StopNewWindowListener();
    if (m_modelService) m_modelService->StopForExit();
    // Closed windows cancelled their requests; let the workers see it and end
    // before the toolkit goes away under them.
    platform::WaitForWorkers(3000);
    return wxApp::OnExit();
}
