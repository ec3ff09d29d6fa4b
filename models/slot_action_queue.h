#pragma once

// The queue of requests that touch the local server's one KV slot (save,
// restore, prewarm). The GUI thread queues; a slot worker would send them one
// at a time. Every action carries the launch generation it was queued for, so
// nothing meant for a stopped server reaches its successor.

#include <cstdint>
#include <deque>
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

struct SlotActionQueue {
    std::mutex m_mutex;
    std::deque<SlotAction> m_actions;
    bool m_workerRunning = false;
    bool m_stopped = false;
    uint32_t m_liveGeneration = 0;
    std::string m_inFlightKind;
    bool m_cancelledForRestore = false;
    uint64_t m_prewarmTicket = 0;
    std::string m_inFlightPrewarmKey;
    std::string m_primedKey;

    // Under the mutex: whether a queued action of `kind` has `key`.
    bool HasQueuedLocked(const std::string& kind, const std::string& key) const;
    // Under the mutex: removes the queued actions of `kind` (all kinds when
    // empty), keeping the order of the rest; returns how many went.
    size_t RemoveQueuedLocked(const std::string& kind);
};
