#pragma once

// Owner of the one llama-server child process: finds the program, starts
// it with the model's options and a fresh key, hands it to a readiness
// thread, retries a failed start at most twice and stops the whole process
// tree. Every launch has its own generation, carried by all its events.
// GUI thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "models/slot_action_queue.h"
#include "platform/process.h"

class wxEvtHandler;
namespace Poco {
class Logger;
}

// The loopback port the product's local server listens on.
constexpr int kLocalServerPort = 8384;

// Launch options, filled by every caller from the settings.
struct LocalServerLaunchOptions {
    int port = kLocalServerPort;
    int gpuLayers = -1;
    int contextLength = 8192;
    int threads = 0;
    bool flashAttention = true;
    bool kvCacheQ8 = true;
    bool mtp = true;

    bool operator==(const LocalServerLaunchOptions&) const = default;
};

struct LaunchCompanions;
struct ServerSearchPlaces;

// The generation after `generation`: positive in a 32-bit event field and
// never 0, from 0x7fffffff back to 1.
uint32_t NextLaunchGeneration(uint32_t generation);

// What the manager finds around it; an empty member takes the machine's own.
struct LocalServerEnvironment {
    // The port callers put into their launch options.
    int launchPort = kLocalServerPort;
    // How long a launch may take to answer /health; below 1 the default.
    int readyTimeoutMs = 0;
    // Whether the CUDA driver library loads.
    std::function<bool()> cudaInstalled;
    // Where the program is looked for.
    std::function<ServerSearchPlaces()> searchPlaces;
    // The projector and draft files beside a model.
    std::function<LaunchCompanions(const std::string& modelPath, Poco::Logger* logger)> companionLookup;
    // Starts the detached slot worker running the given body; throws when
    // no thread can be made.
    std::function<void(std::function<void()>)> spawnSlotWorker;
};

class LocalServerManager {
public:
    // `sink` receives the ready and error events while `sinkAlive` is set.
    LocalServerManager(wxEvtHandler* sink, std::weak_ptr<bool> sinkAlive, Poco::Logger* logger,
                       LocalServerEnvironment environment = {});
    ~LocalServerManager();
    LocalServerManager(const LocalServerManager&) = delete;
    LocalServerManager& operator=(const LocalServerManager&) = delete;

    // Starts llama-server for `modelPath`. True: the process runs and its
    // readiness thread watches it; the outcome arrives as a ready or error
    // event of the launch's generation. False: the launch failed at once and
    // its error event has already been posted.
    bool StartServer(const std::string& modelPath, const LocalServerLaunchOptions& options);
    // Whether anything answers GET /health on 127.0.0.1:port within 0.25 s.
    static bool ProbeForeignServer(int port);
    // Stops the running server, if any, and forgets the loaded model. With
    // `bumpGeneration` every event of the stopped launch becomes stale. The
    // retry flags are left to the caller.
    void StopServer(bool bumpGeneration);
    // True while the llama-server child has not exited.
    bool IsServerRunning() const;
    // Takes the running llama-server child: what a finished launch leaves
    // behind. A process held before is stopped first.
    void AdoptServerProcess(std::unique_ptr<platform::ChildProcess> process);
    // The child's pid, 0 without one.
    pid_t ServerPid() const;
    // Clears the four start-up retry flags together.
    void ResetStartupRetryFlags();
    // Final stop before destruction; safe to call more than once.
    void Shutdown();

    // A failed start of the current request: starts the retry without
    // multi-token prediction, or the one without --jinja, when the error
    // calls for it and it was not used yet; true when a retry started. When
    // it gives up, a server still running (a readiness time-out) is stopped
    // first, keeping the generation.
    bool HandleStartupFailure(const std::string& error);
    // The header value local requests send: "Bearer " + the launch key;
    // empty without a launch.
    std::string AuthorizationValue() const;

    // KV-slot ownership and actions. GUI thread.
    void NoteSlotOwner(const std::string& conversationPath);
    void InvalidateSlotOwnership();
    // Prunes old slot files, then queues a save when the conversation owns
    // the slot and its turns changed it.
    void SaveSlotState(const std::string& conversationPath);
    // Queues a restore when the conversation has a slot file; it then owns
    // the slot. A running prewarm is aborted.
    void RestoreSlotState(const std::string& conversationPath);
    void InvalidatePrimedPrefix();
    void CancelPrewarm(bool abortInFlight);
    void DispatchSlotAction(const std::string& kind, const std::string& key, const std::string& payload,
                            const std::string& heading);
    // False with the reason when no model is loaded, the slot already holds
    // `key`, or a prewarm of `key` is queued or running.
    bool RequestPrewarm(const std::string& payload, const std::string& heading, const std::string& key,
                        std::string& reason);
    std::string BaseUrl() const;

    // The running (or last requested) launch, as callers read it.
    wxEvtHandler* Sink() const { return m_sink; }
    const std::weak_ptr<bool>& SinkAlive() const { return m_sinkAlive; }
    Poco::Logger* Logger() const { return m_logger; }
    // The model the server holds; empty when none is loaded.
    const std::string& LoadedModel() const { return m_model; }
    const std::string& Projector() const { return m_projector; }
    const std::string& SlotOwnerKey() const { return m_slotOwnerKey; }
    bool IsSlotDirty() const { return m_slotDirty; }
    int Port() const { return m_port; }
    // The port callers put into their launch options: the product's, or
    // the one the environment names.
    int LaunchPort() const { return m_launchPort; }
    uint32_t Generation() const { return m_generation; }
    int64_t LaunchStartNs() const { return m_launchStartNs; }
    const std::string& RequestedModel() const { return m_requestedModel; }
    const LocalServerLaunchOptions& RequestedOptions() const { return m_requestedOptions; }
    bool MtpOffForRetry() const { return m_mtpOffForRetry; }
    bool MtpRetried() const { return m_mtpRetried; }
    bool JinjaOffForRetry() const { return m_jinjaOffForRetry; }
    bool JinjaRetried() const { return m_jinjaRetried; }
    bool IsMtpActive() const { return m_mtpActive; }
    bool IsJinjaEnabled() const { return m_jinjaEnabled; }
    const std::shared_ptr<SlotActionQueue>& SlotQueue() const { return m_slotQueue; }

private:
    wxEvtHandler* m_sink = nullptr;
    std::weak_ptr<bool> m_sinkAlive;
    Poco::Logger* m_logger = nullptr;
    std::string m_model;
    std::string m_projector;
    std::string m_slotOwnerKey;
    bool m_slotDirty = false;
    int m_port = kLocalServerPort;
    int m_launchPort = kLocalServerPort;
    uint32_t m_generation = 0;  // 1..0x7fffffff once counting starts
    int64_t m_launchStartNs = 0;
    std::string m_requestedModel;
    LocalServerLaunchOptions m_requestedOptions;
    bool m_mtpOffForRetry = false;
    bool m_mtpRetried = false;
    bool m_jinjaOffForRetry = false;
    bool m_jinjaRetried = false;
    bool m_mtpActive = false;
    bool m_jinjaEnabled = false;
    std::shared_ptr<SlotActionQueue> m_slotQueue;  // never null after construction
    std::shared_ptr<std::atomic<bool>> m_healthCancel;
    // The running launch's key, handed to the server in its environment
    // only. Never logged.
    std::string m_apiKey;
    // server.log of the last launch; empty when it could not be opened.
    std::string m_logPath;

    // The readiness limit and poll step, whether CUDA is installed, where
    // the program is looked for, the companions and the slot worker's start.
    int m_readyTimeoutMs;
    int m_pollStepMs;
    std::function<bool()> m_cudaProbe;
    std::function<ServerSearchPlaces()> m_searchPlaces;
    std::function<LaunchCompanions(const std::string&, Poco::Logger*)> m_companionLookup;
    std::function<void(std::function<void()>)> m_spawnSlotWorker;

    void AdvanceGeneration();
    void PostError(uint32_t generation, const std::string& text);
    bool FailHealthMonitorStart(const std::string& details);
    // Ends the child and its process group and reaps it. GUI thread; waits
    // up to 15 seconds.
    void TerminateServerProcess();
    // Starts the worker for a queue marked as having one; clears the mark
    // again when the thread cannot be made.
    void StartSlotWorker();

    bool m_shutDown = false;
    std::unique_ptr<platform::ChildProcess> m_process;
};
