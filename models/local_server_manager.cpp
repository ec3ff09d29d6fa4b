#include "models/local_server_manager.h"

#include <Poco/Logger.h>

LocalServerManager::LocalServerManager(wxEvtHandler* sink, std::weak_ptr<bool> sinkAlive, Poco::Logger* logger)
    : m_sink(sink), m_sinkAlive(std::move(sinkAlive)), m_logger(logger) {}

LocalServerManager::~LocalServerManager() { Shutdown(); }

void LocalServerManager::AdvanceGeneration() {
    // Stays positive in a 32-bit event field and is never 0 after the first launch.
    m_generation = (m_generation >= 0x7fffffffu) ? 1u : m_generation + 1u;
}

void LocalServerManager::StopServer(bool bumpGeneration) {
    if (bumpGeneration) {
        m_launchStartNs = 0;
        AdvanceGeneration();
    }
    // No process is started yet, so there is nothing to terminate.
    m_model.clear();
    m_projector.clear();
    m_mtpActive = false;
    m_jinjaEnabled = false;
    m_slotOwnerKey.clear();
    m_slotDirty = false;
}

bool LocalServerManager::IsServerRunning() const { return false; }

void LocalServerManager::ResetStartupRetryFlags() {
    m_mtpOffForRetry = false;
    m_mtpRetried = false;
    m_jinjaOffForRetry = false;
    m_jinjaRetried = false;
}

void LocalServerManager::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    StopServer(false);
}
