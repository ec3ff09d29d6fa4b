#pragma once

// The one process-wide coordinator of model selection: owns the local server
// manager and turns its events into a state every main window receives. GUI
// thread only, except the alive flag, which workers see through weak copies.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>

#include "models/local_server_manager.h"

class AppState;
namespace Poco { class Logger; }

// A window's answer to "are you busy?".
enum class FrameBusyKind : int {
    None = 0,
    LocalServer = 1,
    RemoteModel = 2,
};

// State codes of EVT_MODEL_SERVICE_STATE.
enum ModelServiceState : int {
    kModelServiceSnapshot = 0,
    kModelServiceLoading = 1,
    kModelServiceReady = 2,
    kModelServiceError = 3,
    kModelServiceRemoteActive = 4,
    kModelServiceStopped = 5,
};

// One attached main window.
struct ModelServiceSink {
    wxEvtHandler* frame = nullptr;
    std::weak_ptr<bool> alive;
    std::function<FrameBusyKind()> busy;
};

class ModelService : public wxEvtHandler {
public:
    explicit ModelService(AppState* appState);
    ~ModelService() override;
    ModelService(const ModelService&) = delete;
    ModelService& operator=(const ModelService&) = delete;

    // A null window is ignored; attaching a window again replaces its flag and callback.
    void AttachFrameSink(wxEvtHandler* frame, const std::weak_ptr<bool>& alive,
                         std::function<FrameBusyKind()> busy);
    // Removes every record of the window; the others keep their order.
    void DetachFrameSink(wxEvtHandler* frame);

    std::shared_ptr<bool> m_alive;
    AppState* m_appState = nullptr;
    bool m_modelActive = false;
    bool m_startupSelectionHandled = false;
    uint32_t m_stateSequence = 0;
    int m_state = kModelServiceSnapshot;
    int m_toolProtocol = 0;
    std::string m_model;
    std::string m_message;
    std::vector<ModelServiceSink> m_sinks;
    std::unique_ptr<LocalServerManager> m_server;  // never null after construction

private:
    void OnServerEvent(wxCommandEvent& event);

    Poco::Logger* m_logger = nullptr;
};
