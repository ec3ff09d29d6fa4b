/*
 * Keeps one shared selection of a local or remote model and tells every attached window when it
 * changes. Members and application state are updated before the change is published, so a window
 * reacting to the event reads the new values. A local selection takes two steps: RequestLocalModel
 * publishes Loading and starts the server, then OnServerEvent turns that launch's event into
 * Ready, Error or another Loading. Generation numbers tie events to launches, and the slot methods
 * ask the other windows before they touch the server's KV slot.
 */
#include "models/model_service.h"

#include <algorithm>
#include <chrono>

#include <Poco/Logger.h>
#include <wx/thread.h>

#include "app/app_state.h"
#include "app/events.h"

// Zero is skipped on the wrap, so a published number differs from the initial 0: 5 gives 6,
// 0x7fffffff gives 1.
uint32_t NextStateSequence(uint32_t sequence) {
    return sequence < 0x7fffffffu ? sequence + 1u : 1u;
}

// The alive flag has to exist before the manager, which gets a weak copy of it; the logger is set
// first for the same reason and stays null without an application state.
ModelService::ModelService(AppState* appState, LocalServerEnvironment server)
    : m_alive(std::make_shared<bool>(true)), m_appState(appState) {
    m_logger = appState ? appState->Logger() : nullptr;
    m_server =
        std::make_unique<LocalServerManager>(this, std::weak_ptr<bool>(m_alive), m_logger, std::move(server));
    Bind(EVT_LOCAL_SERVER_READY, &ModelService::OnServerEvent, this);
    Bind(EVT_LOCAL_SERVER_ERROR, &ModelService::OnServerEvent, this);
}

ModelService::~ModelService() {
    // From here on no worker event is queued to this handler.
    ClearAliveFlag(m_alive);
    // The manager holds a raw pointer to this service, so it is stopped and destroyed while the
    // event handler and the other members still exist.
    if (m_server) {
        m_server->StopServer(true);
        m_server->ResetStartupRetryFlags();
        m_server->Shutdown();
        m_server.reset();
    }
    m_sinks.clear();
}

// The manager itself is kept, so Server() stays valid until the destructor, which repeats the stop
// and then shuts it down.
void ModelService::StopForExit() {
    ClearAliveFlag(m_alive);
    m_server->StopServer(true);
    m_server->ResetStartupRetryFlags();
}

void ModelService::AttachFrameSink(wxEvtHandler* frame, const std::weak_ptr<bool>& alive,
                                   std::function<FrameBusyKind()> busy) {
    if (!frame) return;
    // A known window is updated in place: a second record would make it receive each event twice.
    for (ModelServiceSink& sink : m_sinks) {
        if (sink.frame == frame) {
            sink.alive = alive;
            sink.busy = std::move(busy);
            return;
        }
    }
    m_sinks.push_back(ModelServiceSink{frame, alive, std::move(busy)});
}

// The pointer is only compared, not dereferenced.
void ModelService::DetachFrameSink(wxEvtHandler* frame) {
    m_sinks.erase(std::remove_if(m_sinks.begin(), m_sinks.end(),
                                 [frame](const ModelServiceSink& sink) { return sink.frame == frame; }),
                  m_sinks.end());
}

// A window without a callback counts as idle. The alive flag is checked before the callback runs,
// because the callback may reach into a window that is already destroyed. A null `frame` excludes
// nobody.
bool ModelService::AnyOtherWindowBusy(const wxEvtHandler* frame) const {
    for (const ModelServiceSink& sink : m_sinks) {
        if (sink.frame == frame || !sink.busy) continue;
        const std::shared_ptr<bool> alive = sink.alive.lock();
        if (!alive || !*alive) continue;
        if (sink.busy() != FrameBusyKind::None) return true;
    }
    return false;
}

// A window chatting with a remote model does not compete for the KV slot: with one other window
// reporting RemoteModel, AnyOtherWindowBusy gives true and this gives false.
bool ModelService::AnyOtherWindowBusyOnLocalServer(const wxEvtHandler* frame) const {
    for (const ModelServiceSink& sink : m_sinks) {
        if (sink.frame == frame || !sink.busy) continue;
        const std::shared_ptr<bool> alive = sink.alive.lock();
        if (!alive || !*alive) continue;
        if (sink.busy() == FrameBusyKind::LocalServer) return true;
    }
    return false;
}

// The Int is the code passed in, not m_state. A snapshot event therefore carries 0 together with
// the number and message of the last transition, and its receiver has to read State() for the
// state itself.
wxCommandEvent* ModelService::MakeStateEvent(int code) const {
    auto* event = new wxCommandEvent(EVT_MODEL_SERVICE_STATE);
    event->SetInt(code);
    event->SetExtraLong(static_cast<long>(m_stateSequence));
    if (!m_message.empty()) event->SetString(wxString::FromUTF8(m_message));
    return event;
}

// The members are set first because MakeStateEvent reads the sequence number and message from
// them. Every window gets its own event object, all with the same number.
void ModelService::PublishState(int code, const std::string& message) {
    wxASSERT(wxIsMainThread());
    m_state = code;
    m_stateSequence = NextStateSequence(m_stateSequence);
    m_message = message;
    for (const ModelServiceSink& sink : m_sinks)
        PostToAliveHandler(sink.frame, sink.alive, MakeStateEvent(code));
}

// Nothing has changed here, so the sequence number is not advanced; other windows hear nothing.
void ModelService::QueueCurrentStateTo(wxEvtHandler* frame, const std::weak_ptr<bool>& alive) {
    wxASSERT(wxIsMainThread());
    if (!frame) return;
    PostToAliveHandler(frame, alive, MakeStateEvent(kModelServiceSnapshot));
    // m_modelActive is also true for a remote target, hence the check of the active target. The
    // ready event goes straight to the window, not through OnServerEvent, so its Int and
    // generation are filled in here.
    if (m_modelActive && m_appState && m_appState->ActiveTarget().isLocal && m_server &&
        m_server->IsServerRunning()) {
        auto* ready = new wxCommandEvent(EVT_LOCAL_SERVER_READY);
        ready->SetExtraLong(static_cast<long>(m_server->Generation()));
        ready->SetInt(m_server->IsJinjaEnabled() ? 1 : 0);
        PostToAliveHandler(frame, alive, ready);
    }
}

ChatTarget ModelService::LocalTarget(const std::string& modelPath) const {
    ChatTarget target;
    target.baseUrl = m_server ? m_server->BaseUrl() : std::string("http://127.0.0.1:8384");
    target.modelId = modelPath;
    target.isLocal = true;
    // Every account of the machine can reach the loopback port; only
    // requests with the launch's key are served.
    const std::string authorization = m_server ? m_server->AuthorizationValue() : std::string();
    if (!authorization.empty()) {
        target.authHeaderName = "Authorization";
        target.authHeaderValue = authorization;
    }
    return target;
}

// Without an application state the context length, KV cache and MTP fields keep the defaults of
// the options type.
LocalServerLaunchOptions ModelService::LaunchOptionsFromSettings(const AppState* appState) {
    LocalServerLaunchOptions options;
    options.port = kLocalServerPort;
    options.gpuLayers = -1;
    options.threads = 0;
    options.flashAttention = true;
    if (appState) {
        options.contextLength = appState->Settings().contextLength;
        options.kvCacheQ8 = appState->Settings().kvCacheQ8;
        options.mtp = appState->Settings().mtpEnabled;
    }
    return options;
}

LocalServerLaunchOptions ModelService::LaunchOptions() const {
    LocalServerLaunchOptions options = LaunchOptionsFromSettings(m_appState);
    // The static method cannot know the manager's port, so its fixed one is replaced here.
    if (m_server) options.port = m_server->LaunchPort();
    return options;
}

// The guards come before any change, so a refused request leaves the current selection intact.
// SaveLastSelection is not called here but on the ready event, so a model that fails to start is
// not recorded there.
bool ModelService::RequestLocalModel(const std::string& modelPath, const LocalServerLaunchOptions& options) {
    wxASSERT(wxIsMainThread());
    if (modelPath.empty() || !m_server) return false;
    m_modelActive = false;
    m_toolProtocol = 0;
    m_model = modelPath;
    m_message.clear();
    if (m_appState) {
        m_appState->SetModel(modelPath);
        // No key yet: the one held now belongs to the launch being replaced,
        // and the new launch's key comes with its ready event.
        ChatTarget target = LocalTarget(modelPath);
        target.authHeaderName.clear();
        target.authHeaderValue.clear();
        m_appState->SetActiveEndpoint(target);
        m_appState->SaveSettings();
    }
    // Loading goes out before the start, so an error raised by StartServer itself is published
    // after it and not overwritten by it.
    PublishState(kModelServiceLoading, std::string());
    return m_server->StartServer(modelPath, options);
}

bool ModelService::RetryFailedLocalModel() {
    wxASSERT(wxIsMainThread());
    if (m_state != kModelServiceError || m_model.empty() || !m_server) return false;
    if (m_appState && !m_appState->ActiveTarget().isLocal) return false;
    // A copy, because RequestLocalModel assigns m_model while still using its argument.
    const std::string model = m_model;
    // If the manager's last request was for this model, its options are reused, not rebuilt from
    // the current settings.
    const LocalServerLaunchOptions options =
        m_server->RequestedModel() == model ? m_server->RequestedOptions() : LaunchOptions();
    return RequestLocalModel(model, options);
}

// There is no Loading step: the target is active at once. The service and the last selection keep
// `remoteId`, while the application state's model is `target.modelId`; the two may differ.
void ModelService::ActivateRemoteTarget(const std::string& remoteId, const ChatTarget& target) {
    wxASSERT(wxIsMainThread());
    if (m_server) {
        m_server->StopServer(true);
        m_server->ResetStartupRetryFlags();
    }
    m_modelActive = true;
    m_toolProtocol = target.toolProtocol;
    m_model = remoteId;
    m_message.clear();
    if (m_appState) {
        m_appState->SetModel(target.modelId);
        m_appState->SetActiveEndpoint(target);
        m_appState->SaveLastSelection(remoteId);
        m_appState->SaveSettings();
    }
    PublishState(kModelServiceRemoteActive, std::string());
}

// Only the service's own selection is cleared; the application state keeps its model, endpoint and
// last selection.
void ModelService::StopLocalServer() {
    wxASSERT(wxIsMainThread());
    if (m_server) {
        m_server->StopServer(true);
        m_server->ResetStartupRetryFlags();
    }
    m_modelActive = false;
    m_toolProtocol = 0;
    m_model.clear();
    m_message.clear();
    PublishState(kModelServiceStopped, std::string());
}

// Does nothing while a window is attached, so the closing window must be detached first. The state
// is set directly and the sequence number does not move.
void ModelService::StopAfterLastWindowClosed() {
    wxASSERT(wxIsMainThread());
    if (!m_sinks.empty()) return;
    if (m_server) {
        m_server->StopServer(true);
        m_server->ResetStartupRetryFlags();
    }
    m_model.clear();
    m_modelActive = false;
    m_state = kModelServiceStopped;
}

// Nothing here clears the flag again, so a window opened after all others have closed also gets
// false.
bool ModelService::ClaimStartupSelection() {
    const bool first = !m_startupSelectionHandled;
    m_startupSelectionHandled = true;
    return first;
}

void ModelService::NoteSlotOwner(const wxEvtHandler* frame, const std::string& conversationKey) {
    wxASSERT(wxIsMainThread());
    if (!m_server) return;
    if (!AnyOtherWindowBusyOnLocalServer(frame)) {
        m_server->NoteSlotOwner(conversationKey);
        return;
    }
    // Just skipping the note would leave the old owner recorded, although the other window's
    // prompt may have replaced that conversation in the slot.
    m_server->InvalidateSlotOwnership();
    if (m_logger)
        m_logger->information(
            "kvslot: ownership not stamped (another window is generating); KV fast path skipped for this "
            "turn");
}

void ModelService::SaveSlotStateForConversation(const wxEvtHandler* frame,
                                                const std::string& conversationKey) {
    wxASSERT(wxIsMainThread());
    if (!m_server) return;
    // The slot may now hold the other window's conversation, which would be saved under this key.
    if (AnyOtherWindowBusyOnLocalServer(frame)) {
        if (m_logger) m_logger->information("kvslot: save skipped (another window is generating)");
        return;
    }
    m_server->SaveSlotState(conversationKey);
}

void ModelService::RestoreSlotStateForConversation(const wxEvtHandler* frame,
                                                   const std::string& conversationKey) {
    wxASSERT(wxIsMainThread());
    if (!m_server) return;
    // A restore would replace the slot's contents under the running generation.
    if (AnyOtherWindowBusyOnLocalServer(frame)) {
        if (m_logger) m_logger->information("kvslot: restore skipped (another window is generating)");
        return;
    }
    m_server->RestoreSlotState(conversationKey);
}

// Each refusal made here fills `reason`; past the checks, the manager gets it to fill. The heading
// is passed along because it marks where the reusable prefix ends.
bool ModelService::PrewarmPromptPrefix(const wxEvtHandler* frame, const std::string& requestBody,
                                       const std::string& key, std::string& reason) {
    wxASSERT(wxIsMainThread());
    if (AnyOtherWindowBusyOnLocalServer(frame)) {
        reason = "another window is using the model";
        return false;
    }
    if (!m_server) {
        reason = "no local model loaded";
        return false;
    }
    return m_server->RequestPrewarm(requestBody, kWorkingContextHeading, key, reason);
}

void ModelService::OnServerEvent(wxCommandEvent& event) {
    wxASSERT(wxIsMainThread());
    const bool ready = event.GetEventType() == EVT_LOCAL_SERVER_READY;
    const long generation = event.GetExtraLong();
    const uint32_t current = m_server ? m_server->Generation() : 0;
    const std::string kind = ready ? "ready" : "error";
    // An event queued by an earlier launch can arrive after a newer one began. If model A started
    // as generation 3 and B as 4, A's ready event would mark B as ready; it is dropped and not
    // forwarded. Generation 0 is refused outright.
    if (generation == 0 || static_cast<uint32_t>(generation) != current) {
        if (m_logger) {
            std::string line = "Dropped stale server ";
            line += kind;
            line += " event: eventGeneration=";
            line += std::to_string(generation);
            line += " currentGeneration=";
            line += std::to_string(current);
            m_logger->warning(line);
        }
        return;
    }
    // -1 in the log means that the launch time is unknown. The start must come from the same
    // steady clock; 2500000000 ns gives 2500 ms.
    long long elapsedMs = -1;
    if (m_server->LaunchStartNs() != 0) {
        const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        elapsedMs = (nowNs - m_server->LaunchStartNs()) / 1000000;
    }
    if (m_logger) {
        std::string line = "Accepted server ";
        line += kind;
        line += " event: generation=";
        line += std::to_string(generation);
        line += " elapsedMs=";
        line += std::to_string(elapsedMs);
        m_logger->information(line);
    }
    if (!ready) {
        const std::string text = event.GetString().utf8_string();
        // True means that the manager is trying again. The windows then see Loading once more, and
        // the early return keeps the error event from them.
        const bool retrying = m_server->HandleStartupFailure(text);
        m_modelActive = false;
        m_toolProtocol = 0;
        if (retrying) {
            PublishState(kModelServiceLoading, std::string());
            return;
        }
        PublishState(kModelServiceError, text);
    } else {
        // The health thread sets only the generation on a ready event, so the Jinja flag is added
        // before the event is cloned for the windows.
        event.SetInt(m_server->IsJinjaEnabled() ? 1 : 0);
        m_server->ResetStartupRetryFlags();
        const std::string path = m_server->LoadedModel();
        m_modelActive = true;
        m_toolProtocol = 0;
        m_model = path;
        m_message.clear();
        if (m_appState) {
            m_appState->SetModel(path);
            // Now the target carries this launch's key, which RequestLocalModel had left out.
            m_appState->SetActiveEndpoint(LocalTarget(path));
            m_appState->SaveLastSelection(path);
            m_appState->SaveSettings();
        }
        PublishState(kModelServiceReady, std::string());
    }
    // Forwarded after PublishState, so a window gets the new state before the ready or error
    // event. Each window needs its own clone, as queued events are deleted one by one.
    for (const ModelServiceSink& sink : m_sinks) PostToAliveHandler(sink.frame, sink.alive, event.Clone());
}
