/*
 * Runs one llama-server child process at a time and keeps track of which conversation its slot
 * holds. StartServer stops the old process, spawns a new one and starts a ServerHealthThread to
 * watch it; after a failed start, HandleStartupFailure may call StartServer again with a feature
 * switched off. A generation number tags the events and slot actions of each launch. Slot work
 * goes into a SlotActionQueue shared with a worker thread and guarded by its mutex, while the slot
 * owner and dirty flag are kept by the manager itself. StopServer clears what belongs to a launch.
 */
#include "models/local_server_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <Poco/Logger.h>
#include <wx/event.h>

#include "app/app_folders.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "models/kv_slot_files.h"
#include "models/local_server_http.h"
#include "models/model_files.h"
#include "models/server_health_thread.h"
#include "models/server_launch.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "platform/worker_count.h"

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string ErrnoText(int err) {
    return "errno " + std::to_string(err) + ": " + std::strerror(err);
}

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 256 bits for the key of one launch.
constexpr size_t kApiKeyBytes = 32;

}  // namespace

// Each hook in the environment stands for one contact with the system, and an empty one falls back
// to the real thing; a timeout of 0 or less takes kServerReadyTimeoutMs. The logger may be null,
// so check it before logging.
LocalServerManager::LocalServerManager(wxEvtHandler* sink, std::weak_ptr<bool> sinkAlive,
                                       Poco::Logger* logger, LocalServerEnvironment environment)
    : m_sink(sink),
      m_sinkAlive(std::move(sinkAlive)),
      m_logger(logger),
      m_launchPort(environment.launchPort),
      m_slotQueue(std::make_shared<SlotActionQueue>()),
      m_readyTimeoutMs(environment.readyTimeoutMs > 0 ? environment.readyTimeoutMs : kServerReadyTimeoutMs),
      m_pollStepMs(kServerPollStepMs),
      m_cudaProbe(environment.cudaInstalled
                      ? std::move(environment.cudaInstalled)
                      : std::function<bool()>([] { return platform::CanLoadLibrary("libcuda.so.1"); })),
      m_searchPlaces(environment.searchPlaces
                         ? std::move(environment.searchPlaces)
                         : std::function<ServerSearchPlaces()>(DefaultServerSearchPlaces)),
      m_companionLookup(environment.companionLookup ? std::move(environment.companionLookup)
                                                    : LookupLaunchCompanions),
      m_spawnSlotWorker(environment.spawnSlotWorker
                            ? std::move(environment.spawnSlotWorker)
                            : [](std::function<void()> body) { std::thread(std::move(body)).detach(); }) {}

// Carries the launch generation in ExtraLong, so the receiver can tell an error of the current
// launch from a late one.
void LocalServerManager::PostError(uint32_t generation, const std::string& text) {
    auto* event = new wxCommandEvent(EVT_LOCAL_SERVER_ERROR);
    event->SetExtraLong(static_cast<long>(generation));
    event->SetString(wxString::FromUTF8(text));
    PostToAliveHandler(m_sink, m_sinkAlive, event);
}

// Any HTTP status counts as a sign of life, even an error. Connect, send and receive may each take
// 250,000 microseconds, a quarter of a second, and the caller is blocked meanwhile.
bool LocalServerManager::ProbeForeignServer(int port) {
    // No key: whoever listens there is not our server and gets none.
    return LocalServerRequest("http://127.0.0.1:" + std::to_string(port), "GET", "/health", std::string(),
                              250000)
        .answered;
}

std::string LocalServerManager::AuthorizationValue() const {
    return m_apiKey.empty() ? std::string() : LocalServerBearer(m_apiKey);
}

// True means the process was spawned and its monitor is running, not that the server is ready.
// Each false return comes with a PostError under the new generation, which is advanced before
// anything can fail.
bool LocalServerManager::StartServer(const std::string& modelPath, const LocalServerLaunchOptions& options) {
    // A retry started by HandleStartupFailure (same request, a pair set)
    // keeps its flags; any other call starts clean.
    const bool same = modelPath == m_requestedModel && options == m_requestedOptions;
    // Both flags of a pair must be set for a retry to count. If the MTP retry then fails with a
    // template error, the second retry arrives with the MTP pair still set and runs with both
    // features off.
    if (!(same && ((m_mtpOffForRetry && m_mtpRetried) || (m_jinjaOffForRetry && m_jinjaRetried))))
        ResetStartupRetryFlags();

    AdvanceGeneration();
    const uint32_t g = m_generation;
    m_launchStartNs = SteadyNowNs();
    const std::string port = std::to_string(options.port);

    // While our own process runs, the answer on that port could be its own, so the probe is left
    // out. A refusal returns before the request is recorded.
    if (!IsServerRunning() && ProbeForeignServer(options.port)) {
        PostError(g,
                  "Another Corvantis instance is already running a local server on port " + port +
                      ".\n\nClose the other Corvantis window (or use remote endpoints in this one) and try "
                      "again.");
        if (m_logger) m_logger->error("StartServer refused: foreign server detected on port " + port);
        return false;
    }

    // Passes false because the generation was advanced above; a second step would leave g behind
    // m_generation, and the errors below would look outdated. From here on a failed start leaves
    // no server running.
    StopServer(false);
    m_requestedModel = modelPath;
    m_requestedOptions = options;
    const bool jinjaOff = m_jinjaOffForRetry;

    const bool preferCuda = m_cudaProbe && m_cudaProbe();
    const ServerSearchPlaces places = m_searchPlaces ? m_searchPlaces() : ServerSearchPlaces();
    const ServerProgram program = FindServerProgram(places, preferCuda);
    if (m_logger)
        for (const std::string& line : program.warnings) m_logger->warning(line);
    if (program.path.empty()) {
        if (m_logger) m_logger->error("llama-server binary not found in any search path");
        PostError(g, ServerNotFoundText(places, GetModelsFolder()));
        return false;
    }
    if (!platform::IsRegularFile(modelPath)) {
        if (m_logger) m_logger->error("GGUF model not found: " + modelPath);
        PostError(g, "Model file not found:\n" + modelPath);
        return false;
    }
    if (m_logger)
        m_logger->information("Starting llama-server: backend=" + program.label + " model=" + modelPath +
                              " port=" + port + " generation=" + std::to_string(g) +
                              " jinja=" + (jinjaOff ? "off" : "on"));

    const LaunchCompanions companions =
        m_companionLookup ? m_companionLookup(modelPath, m_logger) : LaunchCompanions();
    EnsureAppFolders();
    const ServerCommand command = BuildServerCommand(program.path, modelPath, options, companions, jinjaOff,
                                                     m_mtpOffForRetry, GetKvSlotsDir(), m_logger);
    if (m_logger) m_logger->information("Command: " + RenderCommandLine(command.argv));

    // Each launch starts the log empty; only this user may read it.
    std::string logPath = JoinPath(GetLogsDir(), "server.log");
    platform::UniqueFd log(
        ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The mode passed to open applies to a newly created file; a server.log from an earlier launch
    // would keep its old mode without this call.
    if (log) ::fchmod(log.Get(), 0600);
    if (!log) {
        if (m_logger)
            m_logger->warning(
                "Could not open server.log for redirection (" + ErrnoText(errno) +
                "); this launch will not include llama-server stdout/stderr in readiness errors");
        logPath.clear();
    }

    const std::string key = platform::RandomHexToken(kApiKeyBytes);
    if (key.empty()) {
        // Without a key every account of the machine could use the server.
        if (m_logger) m_logger->error("No random key could be made for llama-server");
        PostError(g, "Failed to start llama-server (no random key could be made for it)");
        return false;
    }

    platform::SpawnOptions spawn;
    spawn.argv = command.argv;
    spawn.workingDir = ParentDirectory(program.path);
    // llama-server reads its key from this variable. It stays out of argv, which was just written
    // to the log and which other users can normally see in the process list.
    spawn.extraEnv = {{"LLAMA_API_KEY", key}};
    spawn.stdinMode = platform::ChildStdio::Null;
    if (log) {
        spawn.stdoutMode = platform::ChildStdio::Fd;
        spawn.stdoutFd = log.Get();
        spawn.stderrToStdout = true;
    }
    spawn.killWithParent = true;
    auto process = std::make_unique<platform::ChildProcess>();
    std::string spawnError;
    const bool spawned = process->Spawn(spawn, &spawnError);
    log.Reset();
    if (!spawned) {
        const int err = process->SpawnErrno();
        if (m_logger) m_logger->error("Could not start llama-server, " + ErrnoText(err) + ": " + spawnError);
        PostError(g, "Failed to start llama-server (" + ErrnoText(err) + ")");
        return false;
    }

    m_process = std::move(process);
    m_port = options.port;
    {
        // A new server starts with an empty slot, so no prefix counts as primed, and the raised
        // ticket makes prewarms dispatched earlier stale.
        std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
        m_slotQueue->liveGeneration = g;
        ++m_slotQueue->prewarmTicket;
        m_slotQueue->primedKey.clear();
    }
    m_model = modelPath;
    m_slotOwnerKey.clear();
    m_slotDirty = false;
    m_projector = companions.projector;
    m_mtpActive = command.mtp;
    m_jinjaEnabled = command.jinja;
    m_apiKey = key;
    m_logPath = logPath;
    if (m_logger)
        m_logger->information("llama-server started, PID=" + std::to_string(m_process->Pid()) +
                              " generation=" + std::to_string(g));

    // A new flag for each launch: the previous monitor may still hold the old one, and setting
    // that back to false would undo its cancellation.
    m_healthCancel = std::make_shared<std::atomic<bool>>(false);
    auto* thread = new ServerHealthThread(m_sink, BaseUrl(), m_healthCancel, m_sinkAlive,
                                          platform::ExitWatch(*m_process), logPath, static_cast<int>(g),
                                          m_logger, key, m_readyTimeoutMs, m_pollStepMs);
    const wxThreadError created = thread->Create();
    if (created != wxTHREAD_NO_ERROR) {
        // A thread that never ran cannot end and clean up after itself, so the object is freed
        // here. After a successful Run the manager keeps no pointer and reaches the thread through
        // m_healthCancel.
        delete thread;
        return FailHealthMonitorStart("wxThread::Create failed with code " + std::to_string(created));
    }
    const wxThreadError ran = thread->Run();
    if (ran != wxTHREAD_NO_ERROR) {
        delete thread;
        return FailHealthMonitorStart("wxThread::Run failed with code " + std::to_string(ran));
    }
    return true;
}

bool LocalServerManager::FailHealthMonitorStart(const std::string& details) {
    if (m_logger) m_logger->error("Failed to start health-check thread: " + details);
    const uint32_t g = m_generation;
    StopServer(false);
    PostError(
        g,
        "Failed to start llama-server readiness monitor.\n\nThe server was stopped so Corvantis does not "
        "stay stuck loading.\n\nDetails: " +
            details);
    return false;
}

LocalServerManager::~LocalServerManager() {
    Shutdown();
}

// Wraps from 0x7fffffff to 1, so the number stays positive in the signed casts made for events and
// the monitor, and 0 is never handed out.
uint32_t NextLaunchGeneration(uint32_t generation) {
    return generation >= 0x7fffffffu ? 1u : generation + 1u;
}

void LocalServerManager::AdvanceGeneration() {
    m_generation = NextLaunchGeneration(m_generation);
}

// Pass true to end a launch outright, which makes its late events outdated; pass false where the
// generation was already advanced or an error for it is still to be handled. It may be called with
// nothing running. m_requestedModel and m_requestedOptions stay, because HandleStartupFailure
// needs them for a retry.
void LocalServerManager::StopServer(bool bumpGeneration) {
    if (bumpGeneration) {
        m_launchStartNs = 0;
        AdvanceGeneration();
    }
    // Raised before the process is killed, so the flag is already set when the monitor sees the
    // exit.
    if (m_healthCancel) {
        // The thread keeps its copy and ends at its next check.
        m_healthCancel->store(true);
        m_healthCancel.reset();
    }
    // Nothing queued for the stopped server may reach a later one, and the
    // request being sent is cut off rather than waited for.
    if (m_slotQueue) m_slotQueue->Abandon(m_logger);
    TerminateServerProcess();
    m_apiKey.clear();
    // With m_model empty, NoteSlotOwner, SaveSlotState, RestoreSlotState and RequestPrewarm return
    // at once, so they dispatch nothing without a server.
    m_model.clear();
    m_projector.clear();
    m_mtpActive = false;
    m_jinjaEnabled = false;
    m_slotOwnerKey.clear();
    m_slotDirty = false;
}

// True means a retry was begun, even if StartServer failed at once, because that failure has
// posted its own error event. Each feature is switched off at most once, so a request gets up to
// three launches: as asked, without one feature, without both. False means no retry, with any
// process still held stopped.
bool LocalServerManager::HandleStartupFailure(const std::string& error) {
    auto giveUp = [this] {
        ResetStartupRetryFlags();
        // A server that never got ready must not run on unwatched, nor report
        // ready later: stop it, keeping the generation.
        if (m_process) StopServer(false);
        return false;
    };
    if (m_requestedModel.empty()) return giveUp();
    if (m_mtpActive && !m_mtpOffForRetry && !m_mtpRetried && LooksLikeMtpError(error)) {
        if (m_logger)
            m_logger->warning(
                "mtp: startup failed with an MTP-related error; retrying normally without MTP. Original "
                "error: " +
                error);
        // Set before StartServer, which reads the flags to decide whether to keep them and how to
        // build the command. They also stop this branch from running a second time.
        m_mtpOffForRetry = true;
        m_mtpRetried = true;
        // Copies, because StartServer takes references and assigns to these very members.
        const std::string model = m_requestedModel;
        const LocalServerLaunchOptions options = m_requestedOptions;
        if (!StartServer(model, options) && m_logger)
            m_logger->error(
                "mtp: synchronous retry without MTP also failed; awaiting the retry error event.");
        return true;
    }
    if (!m_jinjaRetried && !m_jinjaOffForRetry) {
        if (m_jinjaEnabled && LooksLikeTemplateError(error)) {
            if (m_logger)
                m_logger->warning(
                    "Server failed to start with a Jinja/template error; retrying without --jinja. Original "
                    "error: " +
                    error);
            m_jinjaOffForRetry = true;
            m_jinjaRetried = true;
            const std::string model = m_requestedModel;
            const LocalServerLaunchOptions options = m_requestedOptions;
            if (!StartServer(model, options) && m_logger)
                m_logger->error(
                    "Synchronous retry without --jinja also failed; awaiting the retry error event.");
            return true;
        }
        if (m_jinjaEnabled && m_logger)
            m_logger->warning(
                "Server startup failed while --jinja was enabled, but the error does not look Jinja/template-"
                "related; not retrying without --jinja. Error: " +
                error);
    }
    return giveUp();
}

std::string LocalServerManager::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// Records that this conversation now fills the slot and has not been saved. The raised ticket
// takes a running prewarm's claim away, and clearing primedKey lets the next prewarm request go
// out again. Afterwards SaveSlotState dispatches a save for this conversation and does nothing for
// another one.
void LocalServerManager::NoteSlotOwner(const std::string& conversationPath) {
    if (m_model.empty()) return;
    const std::string key = MakeSlotFileName(m_model, conversationPath);
    if (key.empty()) {
        // A chat that has no slot key still overwrites the slot: the
        // previous owner must not be saved with its context, and nothing
        // queued or running may still claim the slot.
        {
            std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
            m_slotQueue->RemoveQueuedLocked(std::string());
            ++m_slotQueue->prewarmTicket;
            m_slotQueue->primedKey.clear();
        }
        if (!m_slotOwnerKey.empty() || m_slotDirty) {
            m_slotOwnerKey.clear();
            m_slotDirty = false;
            if (m_logger)
                m_logger->information("kvslot: ownership invalidated (conversation without a slot key)");
        }
        return;
    }
    size_t removed = 0;
    {
        std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
        removed = m_slotQueue->RemoveQueuedLocked(std::string());
        ++m_slotQueue->prewarmTicket;
        m_slotQueue->primedKey.clear();
    }
    if (removed > 0 && m_logger)
        m_logger->information("kvslot: purged queued action(s) superseded by generation dispatch for " +
                              Quoted(key));
    m_slotOwnerKey = key;
    m_slotDirty = true;
}

// Drops queued prewarms but lets a running one finish; the raised ticket keeps its result from
// counting.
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
    // After NoteSlotOwner for A, the first save of A goes out, a second finds the slot clean and
    // returns, and a save of B returns because A owns the slot. The dirty flag drops when the save
    // is queued, not when the file is written.
    if (key != m_slotOwnerKey || !m_slotDirty) return;
    PruneSlotFiles(m_logger);
    DispatchSlotAction("save", key, std::string(), std::string());
    m_slotDirty = false;
}

void LocalServerManager::RestoreSlotState(const std::string& conversationPath) {
    if (m_model.empty()) return;
    const std::string key = MakeSlotFileName(m_model, conversationPath);
    if (key.empty()) return;
    if (!platform::IsRegularFile(JoinPath(GetKvSlotsDir(), key))) return;
    // Both calls come before the dispatch: a running prewarm is aborted so that the restore need
    // not wait for it, and the restore action then takes the new ticket.
    CancelPrewarm(true);
    InvalidatePrimedPrefix();
    DispatchSlotAction("restore", key, std::string(), std::string());
    m_slotOwnerKey = key;
    m_slotDirty = false;
}

// An action takes the ticket at dispatch and it is compared later: a prewarm sent with ticket 7
// loses its claim on the slot once this makes it 8.
void LocalServerManager::InvalidatePrimedPrefix() {
    std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
    ++m_slotQueue->prewarmTicket;
    m_slotQueue->primedKey.clear();
}

void LocalServerManager::CancelPrewarm(bool abortInFlight) {
    size_t removed = 0;
    bool aborted = false;
    std::shared_ptr<SlotRequestSession> session;
    {
        std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
        removed = m_slotQueue->RemoveQueuedLocked("prewarm");
        if (abortInFlight && m_slotQueue->inFlightKind == "prewarm") {
            session = m_slotQueue->inFlightSession;
            m_slotQueue->cancelledForRestore = true;
            aborted = true;
        }
    }
    // Done after the lock is released, so the worker can still take the mutex meanwhile. The
    // shared pointer keeps the session alive even if the worker lets go of it at that moment. An
    // Abort that throws is ignored, as the cancel flag is already set.
    if (session) {
        try {
            session->Abort();
        } catch (...) {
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
        m_slotQueue->liveGeneration = m_generation;
    }
    bool startWorker = false;
    {
        // The action copies address, key and generation, so it does not depend on later changes in
        // the manager. Pushing it and claiming workerRunning under one lock means two dispatches
        // cannot both start a worker.
        std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
        SlotAction action;
        action.generation = m_generation;
        action.baseUrl = BaseUrl();
        action.apiKey = m_apiKey;
        action.kind = kind;
        action.key = key;
        action.logger = m_logger;
        action.payload = payload;
        action.heading = heading;
        action.ticket = m_slotQueue->prewarmTicket;
        m_slotQueue->actions.push_back(std::move(action));
        startWorker = !m_slotQueue->workerRunning;
        m_slotQueue->workerRunning = true;
    }
    // Outside the lock, because StartSlotWorker takes the same mutex when the thread cannot start,
    // and one thread may not lock a std::mutex twice.
    if (startWorker) StartSlotWorker();
}

void LocalServerManager::StartSlotWorker() {
    std::shared_ptr<SlotActionQueue> queue = m_slotQueue;
    // Counted from before the thread starts until its last step, so an exit
    // path never tears the process down under it.
    auto scope = std::make_shared<platform::WorkerScope>();
    try {
        // The thread holds its own reference: the queue outlives the
        // manager while the worker still runs.
        m_spawnSlotWorker([queue, scope]() mutable {
            queue->WorkerLoop();
            // The queue goes first, so if this is its last reference it is destroyed while the
            // scope still counts the worker.
            queue.reset();
            scope.reset();
        });
    } catch (const std::exception& error) {
        // Nobody runs the queue: the next dispatch tries again.
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->workerRunning = false;
        }
        if (m_logger)
            m_logger->warning(std::string("kvslot: the slot worker could not start (") + error.what() +
                              "); queued actions wait for the next dispatch");
    } catch (...) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->workerRunning = false;
    }
}

// Returns false with a reason when nothing is dispatched. An empty key skips the check for
// duplicates, so such a request goes out each time a model is loaded.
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
            // If K is running with ticket 7, a second request for K is refused as pending; once
            // NoteSlotOwner has made the ticket 8, the same request is dispatched anew.
            std::lock_guard<std::mutex> lock(m_slotQueue->mutex);
            primed = key == m_slotQueue->primedKey;
            // A running prewarm whose ticket went stale can no longer claim
            // the slot, so it does not stand in for a new one.
            const bool running = key == m_slotQueue->inFlightPrewarmKey &&
                                 m_slotQueue->inFlightPrewarmTicket == m_slotQueue->prewarmTicket;
            pending = running || m_slotQueue->HasQueuedLocked("prewarm", key);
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
    // The prewarm overwrites the slot, so no conversation owns it any more. A caller that wants to
    // keep the present one must call SaveSlotState before this, since afterwards it would return
    // early.
    m_slotOwnerKey.clear();
    m_slotDirty = false;
    DispatchSlotAction("prewarm", key, payload, heading);
    return true;
}

bool LocalServerManager::IsServerRunning() const {
    // Looks without reaping: the readiness thread must still see the exit.
    return m_process && m_process->Started() && !m_process->HasEnded();
}

pid_t LocalServerManager::ServerPid() const {
    return m_process ? m_process->Pid() : 0;
}

void LocalServerManager::AdoptServerProcess(std::unique_ptr<platform::ChildProcess> process) {
    if (m_process) TerminateServerProcess();
    m_process = std::move(process);
}

// Kills the server and the processes it started, blocking the caller for up to 10 seconds in the
// first wait and about 5 more for stragglers. A process already reaped gets no signal, since its
// PID may have been given to another one.
void LocalServerManager::TerminateServerProcess() {
    if (!m_process) return;
    if (m_process->Started() && !m_process->Reaped()) {
        const pid_t pid = m_process->Pid();
        const std::string pidText = std::to_string(pid);
        if (m_logger) m_logger->information("Stopping llama-server PID=" + pidText);
        // Taken before the kill: a helper that left the server's process
        // group is no longer found through its parent once the server is gone.
        const std::vector<platform::ProcessIdentity> before = platform::ListDescendants(pid);
        if (!m_process->KillProcessGroup(SIGKILL) && !m_process->HasEnded() && m_logger)
            m_logger->warning("SIGKILL to the process group of llama-server PID=" + pidText + " failed, " +
                              ErrnoText(errno));
        const bool exited = m_process->Wait(10000);
        if (!exited && m_logger)
            m_logger->warning("llama-server PID=" + pidText +
                              " did not exit after 10s; sending SIGKILL to every process it started");
        std::vector<platform::ProcessIdentity> remaining;
        for (const platform::ProcessIdentity& process : before)
            if (platform::ProcessAlive(process)) remaining.push_back(process);
        // The server has not exited, so it can be asked again for children started since the first
        // list. A process in both lists is just signalled twice.
        if (!exited)
            for (const platform::ProcessIdentity& process : platform::ListDescendants(pid))
                remaining.push_back(process);
        for (const platform::ProcessIdentity& process : remaining)
            platform::SignalProcess(process.pid, SIGKILL);
        if (!exited || !remaining.empty()) {
            // One deadline covers both waits. If the server has exited and a helper remains, the
            // loop checks every 10 ms for up to 5 seconds; if the server hangs, Wait may use up
            // that time and the loop adds next to nothing.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            bool done = exited || m_process->Wait(5000);
            auto anyAlive = [&] {
                for (const platform::ProcessIdentity& process : remaining)
                    if (platform::ProcessAlive(process)) return true;
                return false;
            };
            while (anyAlive() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            done = done && !anyAlive();
            if (!done && m_logger)
                m_logger->error("llama-server PID=" + pidText +
                                " still appears to be running after SIGKILL to every process it started");
        }
    }
    m_process.reset();
}

// In each pair the first flag has the command built without the feature and the second records
// that its retry was used; HandleStartupFailure retries when both are false.
void LocalServerManager::ResetStartupRetryFlags() {
    m_mtpOffForRetry = false;
    m_mtpRetried = false;
    m_jinjaOffForRetry = false;
    m_jinjaRetried = false;
}

// The destructor calls this too, so a second call must do nothing. Stop is final for the queue,
// whereas the Abandon in StopServer leaves it usable for the next launch.
void LocalServerManager::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // For good: a worker still running sees the stop at its next step.
    if (m_slotQueue) m_slotQueue->Stop();
    StopServer(true);
}
