/*
 * Lets one thread interrupt a socket on which another is blocked. A hop enters its descriptor in a
 * mutex-guarded map under a token made from the cancel flag's address, AbortWebRequest looks the
 * token up and shuts the socket down, and WebRequestRegistration takes the entry out when the hop
 * ends. Token 0 stands for no entry.
 */
#include "tools/web/web_request_registry.h"

#include <sys/socket.h>

#include <unordered_map>

namespace {

struct WebRequestRegistry {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::shared_ptr<RequestAbortState>> entries;
};

WebRequestRegistry& Registry() {
    // Never destroyed: an abort may come from a thread still running at exit.
    static WebRequestRegistry* registry = new WebRequestRegistry;
    return *registry;
}

}  // namespace

bool RequestAbortState::Abort() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return false;
    m_closed = true;
    // shutdown(2) never blocks; the worker closes the descriptor only after
    // Close, which waits for this lock, so it cannot have been reused.
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    return true;
}

void RequestAbortState::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_fd = -1;
}

bool RequestAbortState::Closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

std::shared_ptr<RequestAbortState> RegisterWebRequest(uint64_t token, int fd) {
    auto state = std::make_shared<RequestAbortState>(fd);
    if (token != 0) {
        WebRequestRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.entries[token] = state;
    }
    return state;
}

void UnregisterWebRequest(uint64_t token, const std::shared_ptr<RequestAbortState>& state) {
    if (token == 0) return;
    WebRequestRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.entries.find(token);
    // A later hop may have replaced the entry under this token; comparing states keeps an older
    // hop's end from removing the newer one.
    if (it != registry.entries.end() && it->second == state) registry.entries.erase(it);
}

void CloseWebRequestHandle(const std::shared_ptr<RequestAbortState>& state) {
    if (state) state->Close();
}

bool AbortWebRequest(uint64_t token) {
    if (token == 0) return false;
    std::shared_ptr<RequestAbortState> state;
    {
        WebRequestRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.entries.find(token);
        if (it == registry.entries.end()) return false;
        // The copy keeps the state alive if the worker unregisters it once the lock is released;
        // an Abort after Close returns false.
        state = it->second;
    }
    return state->Abort();
}

uint64_t WebRequestToken(const std::atomic<bool>* cancelFlag) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cancelFlag));
}

WebRequestRegistration::WebRequestRegistration(std::shared_ptr<std::atomic<bool>> cancelFlag, int fd)
    : m_cancelFlag(std::move(cancelFlag)) {
    m_state = RegisterWebRequest(WebRequestToken(m_cancelFlag.get()), fd);
}

// Closing comes first, so an abort that still finds the entry does nothing. The flag is released
// last because its address is the token: freed earlier, that address could be reused while the
// entry stood.
void WebRequestRegistration::End() {
    if (!m_state) return;
    CloseWebRequestHandle(m_state);
    UnregisterWebRequest(WebRequestToken(m_cancelFlag.get()), m_state);
    m_state.reset();
    m_cancelFlag.reset();
}
