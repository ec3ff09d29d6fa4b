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

#include "app/chat_target.h"
#include "app/working_context_heading.h"
#include "models/local_server_manager.h"

class AppState;
namespace Poco {
class Logger;
}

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

// The state sequence after `sequence`: positive, from 0x7fffffff back to 1,
// so it always fits the events' signed long.
uint32_t NextStateSequence(uint32_t sequence);

class ModelService : public wxEvtHandler {
public:
    // `server` describes what the local server manager finds around it.
    explicit ModelService(AppState* appState, LocalServerEnvironment server = {});
    ~ModelService() override;
    ModelService(const ModelService&) = delete;
    ModelService& operator=(const ModelService&) = delete;

    // A null window is ignored; attaching a window again replaces its flag and callback.
    void AttachFrameSink(wxEvtHandler* frame, const std::weak_ptr<bool>& alive,
                         std::function<FrameBusyKind()> busy);
    // Removes every record of the window; the others keep their order.
    void DetachFrameSink(wxEvtHandler* frame);

    // Whether another attached, alive window reports any busy kind, or
    // exactly "busy on the local server".
    bool AnyOtherWindowBusy(const wxEvtHandler* frame) const;
    bool AnyOtherWindowBusyOnLocalServer(const wxEvtHandler* frame) const;

    // A new state event for `code` (Int), the current sequence number
    // (ExtraLong) and message (String). Any thread; the caller owns it.
    wxCommandEvent* MakeStateEvent(int code) const;
    // Records a transition and posts one state event to every window.
    void PublishState(int code, const std::string& message);
    // A window that opens while the service already serves another gets the
    // current state, and the ready event of a running local server.
    void QueueCurrentStateTo(wxEvtHandler* frame, const std::weak_ptr<bool>& alive);
    // The launch options every caller fills from the settings: port 8384,
    // all layers on the GPU, the context length, q8 KV cache and MTP
    // settings, flash attention on, threads chosen by the server.
    static LocalServerLaunchOptions LaunchOptionsFromSettings(const AppState* appState);
    // The same on the server manager's launch port.
    LocalServerLaunchOptions LaunchOptions() const;
    // Selects a local model and starts the server for it (state Loading).
    // False for an empty path (nothing changes) or when the launch failed
    // at once; its error event then follows through OnServerEvent.
    bool RequestLocalModel(const std::string& modelPath, const LocalServerLaunchOptions& options);
    // After a failed start of the selected local model (state Error), makes
    // the same request again; false when there is none to repeat.
    bool RetryFailedLocalModel();
    // Makes a resolved remote connection the active target.
    void ActivateRemoteTarget(const std::string& remoteId, const ChatTarget& target);
    // Stops the local server and deselects the model.
    void StopLocalServer();
    // When no window is attached any more: stops the local server and
    // forgets the model, telling nobody (nobody is left).
    void StopAfterLastWindowClosed();
    // True for the first window that asks: that window restores the last
    // selection; later windows get QueueCurrentStateTo.
    bool ClaimStartupSelection();

    // KV-slot and prewarm work for a window, refused while another window
    // generates on the local server.
    void NoteSlotOwner(const wxEvtHandler* frame, const std::string& conversationKey);
    void SaveSlotStateForConversation(const wxEvtHandler* frame, const std::string& conversationKey);
    void RestoreSlotStateForConversation(const wxEvtHandler* frame, const std::string& conversationKey);
    bool PrewarmPromptPrefix(const wxEvtHandler* frame, const std::string& requestBody,
                             const std::string& key, std::string& reason);

    // The working-context heading that ends the stable part of a system prompt.
    static constexpr const char* kWorkingContextHeading = kWorkingContextHeadingText;

    // At exit, before the workers are awaited: no worker event reaches the
    // service any more and the local server is stopped.
    void StopForExit();

    // The selection every window follows: the model (a local path or a
    // remote id), whether it is ready to chat, the last published state with
    // its sequence number and message, and the selection's tool protocol.
    bool IsModelActive() const { return m_modelActive; }
    const std::string& SelectedModel() const { return m_model; }
    // A local model still starting: nothing is ready yet.
    bool IsLoading() const { return m_state == kModelServiceLoading && !m_modelActive; }
    int State() const { return m_state; }
    uint32_t StateSequence() const { return m_stateSequence; }
    const std::string& StateMessage() const { return m_message; }
    int SelectedToolProtocol() const { return m_toolProtocol; }
    size_t AttachedWindowCount() const { return m_sinks.size(); }

    // The server manager the service owns; never null while it lives.
    LocalServerManager& Server() { return *m_server; }
    const LocalServerManager& Server() const { return *m_server; }
    // The flag the server's workers post to the service under.
    std::weak_ptr<bool> AliveFlag() const { return m_alive; }

    // The service's own handler of the server ready and error events; runs
    // before the windows see them (it forwards them).
    void OnServerEvent(wxCommandEvent& event);

private:
    ChatTarget LocalTarget(const std::string& modelPath) const;

    std::shared_ptr<bool> m_alive;
    AppState* m_appState = nullptr;
    bool m_modelActive = false;
    uint32_t m_stateSequence = 0;
    int m_state = kModelServiceSnapshot;
    int m_toolProtocol = 0;
    std::string m_model;
    std::string m_message;
    std::vector<ModelServiceSink> m_sinks;
    std::unique_ptr<LocalServerManager> m_server;  // never null after construction
    Poco::Logger* m_logger = nullptr;
    bool m_startupSelectionHandled = false;
};
