/*
 * Opens plain or TLS connections in steps that build on each other: create a session, connect its
 * socket with the TLS handshake put off, then run the handshake and check the host name. The
 * session's socket is the state they share, and each step changes it in place. A failed step
 * throws, and OpenClientSession then destroys the session while unwinding.
 */
#include "transport/client_session.h"

#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/Timespan.h>

#include "transport/tls_setup.h"

namespace {

// Poco::Timespan counts microseconds: 30000 ms becomes 30000000, which is 30 s.
Poco::Timespan Millis(int64_t ms) {
    return Poco::Timespan(ms * 1000);
}

}  // namespace

std::unique_ptr<Poco::Net::HTTPClientSession> NewClientSession(bool useTls) {
    if (!useTls) return std::make_unique<Poco::Net::HTTPClientSession>();
    EnsureTlsInitialized();
    Poco::Net::Context::Ptr context = Poco::Net::SSLManager::instance().defaultClientContext();
    return std::make_unique<Poco::Net::HTTPSClientSession>(context);
}

std::unique_ptr<Poco::Net::HTTPClientSession> NewClientSession(Poco::Net::Context::Ptr context) {
    return std::make_unique<Poco::Net::HTTPSClientSession>(context);
}

void ConnectClientSessionTo(Poco::Net::HTTPClientSession& session, const Poco::Net::SocketAddress& address,
                            const std::string& host, bool useTls, const ClientSessionTimeouts& timeouts,
                            const ClientSocketDialer& dial) {
    session.setTimeout(Millis(timeouts.connectMs), Millis(timeouts.sendMs), Millis(timeouts.receiveMs));
    Poco::Net::StreamSocket& socket = session.socket();
    if (useTls) {
        // Poco sockets are handles on a shared implementation, so this short-lived handle
        // configures the session's own socket. Its constructor throws on a plain socket, so
        // `useTls` must match the kind of session.
        Poco::Net::SecureStreamSocket secure(socket);
        secure.setPeerHostName(host);
        // Without this, connect would already negotiate TLS, and the caller could not take hold of
        // the socket first.
        secure.setLazyHandshake(true);
    }
    if (dial)
        dial(socket, address, Millis(timeouts.connectMs));
    else
        socket.connect(address, Millis(timeouts.connectMs));
    // The socket is connected here and not by the session, so it is given its time-outs directly.
    socket.setSendTimeout(Millis(timeouts.sendMs));
    socket.setReceiveTimeout(Millis(timeouts.receiveMs));
    socket.setNoDelay(true);
}

void ConnectClientSession(Poco::Net::HTTPClientSession& session, const std::string& host, uint16_t port,
                          bool useTls, const ClientSessionTimeouts& timeouts) {
    // The name is resolved while the address is built, so `connectMs` does not bound a slow
    // lookup.
    ConnectClientSessionTo(session, Poco::Net::SocketAddress(host, port), host, useTls, timeouts);
}

void CompleteVerifiedHandshake(Poco::Net::HTTPClientSession& session, const std::string& host) {
    CompleteVerifiedHandshake(session, host, IsTlsVerifying());
}

void CompleteVerifiedHandshake(Poco::Net::HTTPClientSession& session, const std::string& host,
                               bool checkName) {
    auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(session.socket().impl());
    // A plain socket is an error here, not a reason to skip the check.
    if (!secure) throw Poco::Net::SSLException("The connection is not a TLS connection", host);
    secure->completeHandshake();
    if (checkName && !secure->peerCertificate().verify(host))
        throw Poco::Net::CertificateValidationException("Unacceptable certificate from " + host,
                                                        "the certificate is not issued for this host");
}

std::unique_ptr<Poco::Net::HTTPClientSession> OpenClientSession(const std::string& host, uint16_t port,
                                                                bool useTls,
                                                                const ClientSessionTimeouts& timeouts) {
    std::unique_ptr<Poco::Net::HTTPClientSession> session = NewClientSession(useTls);
    ConnectClientSession(*session, host, port, useTls, timeouts);
    if (useTls) CompleteVerifiedHandshake(*session, host);
    return session;
}
