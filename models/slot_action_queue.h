#pragma once

// The queue of requests that touch the local server's one KV slot (save,
// restore, prewarm). The GUI thread queues; one detached slot worker sends
// them one at a time, in order. Every action carries the launch generation
// it was queued for, so nothing meant for a stopped server reaches its
// successor.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Poco {
class Logger;
}

struct SlotAction {
    uint32_t generation = 0;
    std::string baseUrl;
    std::string apiKey;  // the launch's key, sent as "Authorization: Bearer"
    std::string kind;    // "save", "restore" or "prewarm"
    std::string key;
    Poco::Logger* logger = nullptr;
    std::string payload;  // prewarm only
    std::string heading;  // prewarm only
    uint64_t ticket = 0;
};

// The abort handle of the one request being sent. The GUI thread only ever
// shuts the socket down; the worker alone connects, closes and frees the
// connection, and forgets the descriptor before closing it, so an abort can
// never reach a descriptor that was reused meanwhile.
class SlotRequestSession {
public:
    // Any thread. Later registrations fail.
    void Abort();
    // Worker: makes the connected socket reachable for Abort. False when
    // aborted already (nothing registered; the request must not go out).
    bool RegisterSocket(int fd);
    // Worker: before the socket is closed.
    void ClearSocket();
    bool IsAborted();

private:
    std::mutex m_mutex;
    bool m_aborted = false;
    int m_socketFd = -1;
};

struct SlotActionQueue {
    std::mutex m_mutex;
    std::deque<SlotAction> m_actions;
    bool workerRunning = false;
    bool stopped = false;
    uint32_t liveGeneration = 0;
    std::shared_ptr<SlotRequestSession> inFlightSession;
    std::string inFlightKind;
    bool cancelledForRestore = false;
    uint64_t prewarmTicket = 0;
    std::string inFlightPrewarmKey;
    // The ticket the running prewarm was queued with: once it is stale the
    // run can no longer claim the slot, so it does not count as pending.
    uint64_t inFlightPrewarmTicket = 0;
    std::string primedKey;

    // Under the mutex: whether a queued action of `kind` has `key`.
    bool HasQueuedLocked(const std::string& kind, const std::string& key) const;
    // Under the mutex: removes the queued actions of `kind` (all kinds when
    // empty), keeping the order of the rest; returns how many went.
    size_t RemoveQueuedLocked(const std::string& kind);

    // Worker thread (models/slot_worker.cpp). The worker's body: runs queued
    // actions until the queue is empty or stopped.
    void WorkerLoop();
    // POSTs `body` to the action's server. The HTTP status; 0 when the
    // action was stale, -1 when a prewarm was cancelled, both with nothing
    // sent. Network failures and aborts throw.
    int PostJson(const SlotAction& action, const std::string& path, const std::string& body,
                 int timeoutSeconds, std::string& reply);
    // 0 send, 1 stale, 2 cancelled prewarm. With 0 the session is the
    // in-flight one.
    int BeginSend(const SlotAction& action, const std::shared_ptr<SlotRequestSession>& session);
    void EndSend();
    void RunSaveRestore(const SlotAction& action);
    void RunPrewarm(const SlotAction& action);

    // GUI thread, when the server stops: drops everything queued, makes the
    // live generation 0 and aborts the request being sent. The queue serves
    // the next launch.
    void Abandon(Poco::Logger* logger);
    // GUI thread, when the manager goes: the same, for good.
    void Stop();
};

// "n_saved=1536, 212.5 ms" from a save or restore reply; empty when the
// reply is no JSON object.
std::string SummarizeSlotResult(const std::string& kind, const std::string& reply);
// Control bytes made blanks, cut to 200 bytes with "..." after.
std::string CleanServerReplyForLog(const std::string& text);
