#include "models/model_service.h"

#include <algorithm>
#include <chrono>

#include <Poco/Logger.h>

#include "app/app_state.h"
#include "app/events.h"

ModelService::ModelService(AppState* appState)
    : m_alive(std::make_shared<bool>(true)), m_appState(appState) {
    m_logger = appState ? appState->m_logger : nullptr;
    m_server = std::make_unique<LocalServerManager>(this, std::weak_ptr<bool>(m_alive), m_logger);
    Bind(EVT_LOCAL_SERVER_READY, &ModelService::OnServerEvent, this);
    Bind(EVT_LOCAL_SERVER_ERROR, &ModelService::OnServerEvent, this);
}

ModelService::~ModelService() {
    // From here on no worker event is queued to this handler.
    ClearAliveFlag(m_alive);
    if (m_server) {
        m_server->StopServer(true);
        m_server->ResetStartupRetryFlags();
        m_server->Shutdown();
        m_server.reset();
    }
    m_sinks.clear();
}

void ModelService::AttachFrameSink(wxEvtHandler* frame, const std::weak_ptr<bool>& alive,
                                   std::function<FrameBusyKind()> busy) {
    if (!frame) return;
    for (ModelServiceSink& sink : m_sinks) {
        if (sink.frame == frame) {
            sink.alive = alive;
            sink.busy = std::move(busy);
            return;
        }
    }
    m_sinks.push_back(ModelServiceSink{frame, alive, std::move(busy)});
}

void ModelService::DetachFrameSink(wxEvtHandler* frame) {
    m_sinks.erase(std::remove_if(m_sinks.begin(), m_sinks.end(),
                                 [frame](const ModelServiceSink& sink) { return sink.frame == frame; }),
                  m_sinks.end());
}

void ModelService::OnServerEvent(wxCommandEvent& event) {
    // Only the generation test exists so far; publishing the state arrives
    // with the server launch.
    const bool ready = event.GetEventType() == EVT_LOCAL_SERVER_READY;
    const long generation = event.GetExtraLong();
    const uint32_t current = m_server ? m_server->m_generation : 0;
    const std::string kind = ready ? "ready" : "error";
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
    long long elapsedMs = -1;
    if (m_server->m_launchStartNs != 0) {
        const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        elapsedMs = (nowNs - m_server->m_launchStartNs) / 1000000;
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
}
