/*
 * Holds the queue helpers that expect the caller to own the queue's lock, and the abort handle of
 * one request. Abort and RegisterSocket share the handle's mutex, so the later of the two sees the
 * earlier one. An abort that comes first makes the registration fail; one that comes second shuts
 * the registered socket down.
 */
#include "models/slot_action_queue.h"

#include <sys/socket.h>

#include <algorithm>

bool SlotActionQueue::HasQueuedLocked(const std::string& kind, const std::string& key) const {
    return std::any_of(actions.begin(), actions.end(),
                       [&](const SlotAction& action) { return action.kind == kind && action.key == key; });
}

size_t SlotActionQueue::RemoveQueuedLocked(const std::string& kind) {
    const size_t before = actions.size();
    if (kind.empty()) {
        actions.clear();
        return before;
    }
    actions.erase(std::remove_if(actions.begin(), actions.end(),
                                 [&](const SlotAction& action) { return action.kind == kind; }),
                  actions.end());
    return before - actions.size();
}

void SlotRequestSession::Abort() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aborted = true;
    // shutdown(2) never blocks; the lock keeps the descriptor from being
    // closed and reused under us.
    if (m_socketFd >= 0) ::shutdown(m_socketFd, SHUT_RDWR);
}

bool SlotRequestSession::RegisterSocket(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_aborted) return false;
    m_socketFd = fd;
    return true;
}

void SlotRequestSession::ClearSocket() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // From here on Abort still sets its flag but touches no descriptor.
    m_socketFd = -1;
}

bool SlotRequestSession::IsAborted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aborted;
}
