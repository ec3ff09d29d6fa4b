#pragma once

// The application object. Its definition lives with the entry point
// (app/main); windows reach the shared state through wxGetApp().

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/app.h>

class AppState;
class ModelService;
class wxSingleInstanceChecker;
class wxWindow;

namespace platform { class NewWindowListener; }

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
    int OnExit() override;

    // GUI thread: a second launch asked for a window.
    void OpenNewWindow();

    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<ModelService> m_modelService;
    // Which conversation each main window has open (conversation key).
    std::map<wxWindow*, std::string> m_windowConversations;
    // Conversations whose tools the user trusted for the whole chat.
    std::set<std::string> m_trustedConversations;
    // Per conversation key, the folders granted for writing in this run.
    std::map<std::string, std::vector<std::string>> m_grantedWriteRoots;
    std::unique_ptr<wxSingleInstanceChecker> m_instanceChecker;

private:
    bool StartNewWindowListener();
    void StopNewWindowListener();
    bool RunSecondLaunch();

    std::unique_ptr<platform::NewWindowListener> m_listener;
};

wxDECLARE_APP(MyApp);
