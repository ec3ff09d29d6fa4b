#pragma once

// The application object. Its definition lives with the entry point
// (app/main). It is the process's window registry; a window takes it, the
// application state and the model service once, into its services record.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/app.h>

#include "app/window_registry.h"

class AppState;
class ModelService;
class wxSingleInstanceChecker;
class wxWindow;

namespace platform {
class NewWindowListener;
}

class MyApp : public wxApp, public WindowRegistry {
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
    std::unique_ptr<wxSingleInstanceChecker> m_instanceChecker;

private:
    bool StartNewWindowListener();
    void StopNewWindowListener();
    bool RunSecondLaunch();

    std::unique_ptr<platform::NewWindowListener> m_listener;
};

wxDECLARE_APP(MyApp);
