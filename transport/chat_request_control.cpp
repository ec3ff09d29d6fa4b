#include "transport/chat_request_control.h"

#include <sys/socket.h>

void ChatRequestControl::Cancel() {
    m_cancelled.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    // shutdown(2) never blocks; holding the lock keeps the descriptor from
    // being closed and reused under us.
    if (m_socketFd >= 0) ::shutdown(m_socketFd, SHUT_RDWR);
}

bool ChatRequestControl::RegisterSocket(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IsCancelled()) return false;
    m_socketFd = fd;
    return true;
}

void ChatRequestControl::ClearSession() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socketFd = -1;
}
