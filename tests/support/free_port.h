#pragma once

// A loopback TCP port nothing listens on right now, for a server a test
// starts by port number (one it cannot ask to bind port 0). Another process
// may take it before the server does; tests that meet that retry or fail.

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace cvtest {

inline int FreeLoopbackPort() {
    const platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    socklen_t length = sizeof address;
    if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace cvtest
