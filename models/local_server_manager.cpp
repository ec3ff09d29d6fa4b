#include "models/local_server_manager.h"

#include <csignal>

#include <Poco/Logger.h>

#include "models/kv_slot_files.h"

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

LocalServerManager::LocalServerManager(wxEvtHandler* sink, std::weak_ptr<bool> sinkAlive,
                                       Poco::Logger* logger)
    : m_sink(sink),
      m_sinkAlive(std::move(sinkAlive)),
      m_logger(logger),
      m_slotQueue(std::make_shared<SlotActionQueue>()) {}

LocalServerManager::~LocalServerManager() {
    Shutdown();
}

void LocalServerManager::AdvanceGeneration() {
    // Stays positive in a 32-bit event field and is never 0 after the first launch.
    m_generation = (m_generation >= 0x7fffffffu) ? 1u : m_generation + 1u;
}

void LocalServerManager::StopServer(bool bumpGeneration) {
    if (bumpGeneration) {
        m_launchStartNs = 0;
        AdvanceGeneration();
    }
    TerminateServerProcess();
    m_model.clear();
    m_projector.clear();
    m_mtpActive = false;
    m_jinjaEnabled = false;
    m_slotOwnerKey.clear();
    m_slotDirty = false;
    if (m_slotQueue) {
        // Nothing queued for the stopped server may reach a later one.
        std::lock_guard<std::mutex> lock(m_slotQueue->m_mutex);
        m_slotQueue->m_actions.clear();
        m_slotQueue->m_liveGeneration = 0;
        ++m_slotQueue->m_prewarmTicket;
        m_slotQueue->m_primedKey.clear();
    }
}

bool LocalServerManager::HandleStartupFailure(const std::string&) {
    // No launch exists to be retried.
    return false;
}

std::string LocalServerManager::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void LocalServerManager::NoteSlotOwner(const std::string& conversationPath) {
    if (m_model.empty()) return;
    const std::string key = MakeSlotFileName(m_model, conversationPath);
    if (key.empty()) return;
    size_t removed = 0;
    {
        std::lock_guard<std::mutex> lock(m_slotQueue->m_mutex);
        removed = m_slotQueue->RemoveQueuedLocked(std::string());
        ++m_slotQueue->m_prewarmTicket;
        m_slotQueue->m_primedKey.clear();
    }
    if (removed > 0 && m_logger)
        m_logger->information("kvslot: purged queued action(s) superseded by generation dispatch for " +
                              Quoted(key));
    m_slotOwnerKey = key;
    m_slotDirty = true;
}

void LocalServerManager::InvalidateSlotOwnership() {
    CancelPrewarm(false);
    InvalidatePrimedPrefix();
    if (m_slotOwnerKey.empty() && !m_slotDirty) return;
    m_slotOwnerKey.clear();
    m_slotDirty = false;
    if (m_logger) m_logger->information("kvslot: ownership invalidated (out-of-conversation generation)");
}

void LocalServerManager::SaveSlotState(const std::string& conversationPath) {
    if (m_model.empty()) return;
    const std::string key = MakeSlotFileName(m_model, conversationPath);
    if (key.empty()) return;
    if (key != m_slotOwnerKey || !m_slotDirty) return;
    DispatchSlotAction("save", key, std::string(), std::string());
    m_slotDirty = false;
}

void LocalServerManager::InvalidatePrimedPrefix() {
    std::lock_guard<std::mutex> lock(m_slotQueue->m_mutex);
    ++m_slotQueue->m_prewarmTicket;
    m_slotQueue->m_primedKey.clear();
}

void LocalServerManager::CancelPrewarm(bool abortInFlight) {
    size_t removed = 0;
    bool aborted = false;
    {
        std::lock_guard<std::mutex> lock(m_slotQueue->m_mutex);
        removed = m_slotQueue->RemoveQueuedLocked("prewarm");
        if (abortInFlight && m_slotQueue->m_inFlightKind == "prewarm") {
            m_slotQueue->m_cancelledForRestore = true;
            aborted = true;
        }
    }
    if (m_logger && (removed > 0 || aborted)) {
        std::string line = "prewarm: cancelled";
        if (removed > 0) line += " (dropped queued)";
        if (aborted) line += " (aborted in-flight)";
        m_logger->information(line);
    }
}

void LocalServerManager::DispatchSlotAction(const std::string& kind, const std::string& key,
                                            const std::string& payload, const std::string& heading) {
    if (m_logger) m_logger->information("kvslot: dispatch " + kind + " " + Quoted(key));
    if (!m_slotQueue) {
        m_slotQueue = std::make_shared<SlotActionQueue>();
        m_slotQueue->m_liveGeneration = m_generation;
    }
    bool startWorker = false;
    {
        std::lock_guard<std::mutex> lock(m_slotQueue->m_mutex);
        SlotAction action;
        action.generation = m_generation;
        action.baseUrl = BaseUrl();
        action.kind = kind;
        action.key = key;
        action.logger = m_logger;
        action.payload = payload;
        action.heading = heading;
        action.ticket = m_slotQueue->m_prewarmTicket;
        m_slotQueue->m_actions.push_back(std::move(action));
        startWorker = !m_slotQueue->m_workerRunning;
    }
    if (startWorker) StartSlotWorker();
}

void LocalServerManager::StartSlotWorker() {
    // The worker that sends queued actions to llama-server arrives with the
    // server launch; until then no server runs and the actions stay queued.
}

bool LocalServerManager::RequestPrewarm(const std::string& payload, const std::string& heading,
                                        const std::string& key, std::string& reason) {
    reason.clear();
    if (m_model.empty()) {
        reason = "no local model loaded";
        return false;
    }
    if (!key.empty()) {
        bool primed = false;
        bool pending = false;
        {
            std::lock_guard<std::mutex> lock(m_slotQueue->m_mutex);
            primed = key == m_slotQueue->m_primedKey;
            pending =
                key == m_slotQueue->m_inFlightPrewarmKey || m_slotQueue->HasQueuedLocked("prewarm", key);
        }
        if (primed || pending) {
            reason = primed ? "the slot already holds this prefix"
                            : "a prewarm of this prefix is already queued or running";
            if (m_logger)
                m_logger->information(std::string("prewarm: skipped, ") +
                                      (primed ? "slot already primed" : "already pending") + " [key " + key +
                                      "]");
            return false;
        }
    }
    m_slotOwnerKey.clear();
    m_slotDirty = false;
    DispatchSlotAction("prewarm", key, payload, heading);
    return true;
}

bool LocalServerManager::IsServerRunning() const {
    return m_process && m_process->IsRunning();
}

pid_t LocalServerManager::ServerPid() const {
    return m_process ? m_process->Pid() : 0;
}

void LocalServerManager::AdoptServerProcess(std::unique_ptr<platform::ChildProcess> process) {
    if (m_process) TerminateServerProcess();
    m_process = std::move(process);
}

void LocalServerManager::TerminateServerProcess() {
    if (!m_process) return;
    if (m_process->Started() && !m_process->Reaped()) {
        const std::string pid = std::to_string(m_process->Pid());
        if (m_logger) m_logger->information("Stopping llama-server PID=" + pid);
        // The whole group: helpers the server started end with it.
        if (!m_process->KillProcessGroup(SIGKILL) && m_logger)
            m_logger->warning("Could not signal llama-server PID=" + pid);
        if (!m_process->Wait(10000)) {
            if (m_logger)
                m_logger->warning("llama-server PID=" + pid + " did not exit after 10s; killing it again");
            m_process->KillProcessGroup(SIGKILL);
            if (!m_process->Wait(5000) && m_logger)
                m_logger->error("llama-server PID=" + pid +
                                " still appears to be running after the second kill");
        }
    }
    m_process.reset();
}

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
