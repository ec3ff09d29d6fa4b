#pragma once

// The process-wide registry through which Stop reaches a running web fetch.
// Each hop registers the raw descriptor of its socket under the token of its
// executor (the address of the executor's cancel flag) while the hop is
// open. An abort only shuts that descriptor down, under the state's mutex,
// which makes the worker's blocked connect, send or receive return at once;
// the worker alone closes sockets and TLS sessions. Closing from the GUI
// thread could race a blocked recv onto a descriptor that was reused
// meanwhile.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class RequestAbortState {
public:
    explicit RequestAbortState(int fd) : m_fd(fd) {}
    RequestAbortState(const RequestAbortState&) = delete;
    RequestAbortState& operator=(const RequestAbortState&) = delete;

    // Any thread: shuts the descriptor down unless the hop has ended or was
    // already aborted. True when this call did the shutdown.
    bool Abort();
    // Worker: the hop is over (its socket is about to be closed); no later
    // abort touches the descriptor. Later calls do nothing.
    void Close();
    bool Closed() const;

private:
    mutable std::mutex m_mutex;
    int m_fd;
    bool m_closed = false;
};

// Makes a state for `fd`; when the token is not 0 it is stored under the
// token, replacing any earlier entry.
std::shared_ptr<RequestAbortState> RegisterWebRequest(uint64_t token, int fd);
// Removes the token's entry only when it holds this very state.
void UnregisterWebRequest(uint64_t token, const std::shared_ptr<RequestAbortState>& state);
// Worker side of ending a hop (RequestAbortState::Close); a null state does nothing.
void CloseWebRequestHandle(const std::shared_ptr<RequestAbortState>& state);
// GUI thread: shuts down the socket registered under the token, if any; true
// when this call shut one down. The registry's mutex is released before the
// state's is taken.
bool AbortWebRequest(uint64_t token);

// The token of an executor's cancel flag.
uint64_t WebRequestToken(const std::atomic<bool>* cancelFlag);

// One hop's registration: ending it closes the state, then unregisters it.
// The shared reference keeps the cancel flag (and so the token) alive.
class WebRequestRegistration {
public:
    WebRequestRegistration() = default;
    WebRequestRegistration(std::shared_ptr<std::atomic<bool>> cancelFlag, int fd);
    ~WebRequestRegistration() { End(); }
    WebRequestRegistration(const WebRequestRegistration&) = delete;
    WebRequestRegistration& operator=(const WebRequestRegistration&) = delete;

    void End();
    bool Active() const { return m_state != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelFlag;
    std::shared_ptr<RequestAbortState> m_state;
};
