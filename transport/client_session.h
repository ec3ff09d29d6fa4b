#pragma once

// How every HTTP request that leaves the process opens its connection: a
// plain or TLS session on the process-wide client context, connected within
// its time-outs, and for TLS a handshake whose certificate must name the
// host that was asked for.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

struct ClientSessionTimeouts {
    int64_t connectMs = 30000;
    int64_t sendMs = 30000;
    int64_t receiveMs = 30000;
};

// An unconnected session: HTTPS on the default client TLS context (set up
// first when it is not yet), or plain HTTP.
std::unique_ptr<Poco::Net::HTTPClientSession> NewClientSession(bool useTls);
// An unconnected HTTPS session on a context of the caller's own.
std::unique_ptr<Poco::Net::HTTPClientSession> NewClientSession(Poco::Net::Context::Ptr context);

// Connects `socket` to `address` within `timeout`; throws on failure.
using ClientSocketDialer = std::function<void(
    Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address, Poco::Timespan timeout)>;

// Connects the session's socket to one address that is already resolved;
// `host` is the name sent as SNI and later checked against the certificate.
// `dial` makes the connection (socket.connect when empty), so a caller can
// decide exactly what is dialed. For TLS the handshake waits for
// CompleteVerifiedHandshake, so a caller can take hold of the socket
// between the two.
void ConnectClientSessionTo(Poco::Net::HTTPClientSession& session, const Poco::Net::SocketAddress& address,
                            const std::string& host, bool useTls, const ClientSessionTimeouts& timeouts,
                            const ClientSocketDialer& dial = {});

// ConnectClientSessionTo the first address host:port resolves to.
void ConnectClientSession(Poco::Net::HTTPClientSession& session, const std::string& host, uint16_t port,
                          bool useTls, const ClientSessionTimeouts& timeouts);

// Runs the TLS handshake and throws Poco::Net::CertificateValidationException
// when the certificate is not issued for `host`. The library checks names
// only after an eager handshake and never for loopback addresses; this
// check covers every host.
void CompleteVerifiedHandshake(Poco::Net::HTTPClientSession& session, const std::string& host);
// The same with the name check asked for by the caller: a session on a
// context of its own is checked whatever the process-wide set-up says.
void CompleteVerifiedHandshake(Poco::Net::HTTPClientSession& session, const std::string& host,
                               bool checkName);

// The three steps at once, for callers with nothing to do in between.
std::unique_ptr<Poco::Net::HTTPClientSession> OpenClientSession(const std::string& host, uint16_t port,
                                                                bool useTls,
                                                                const ClientSessionTimeouts& timeouts);
