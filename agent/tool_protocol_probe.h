#pragma once

// Finding out how a loaded local model takes tools: in-text blocks (1) or
// native function calls (2). The server's chat template is read and a
// one-call smoke test run on a thread of its own; the answer reaches the
// window as EVT_TOOL_PROTOCOL_DETECTED with a ProtocolDetectionResult
// payload. Only a real answer of the server is cached; a refused
// connection, a time-out, a bad status or an unreadable body gives xml for
// this session alone. The cache is written by the receiver on the GUI
// thread (RecordProtocolDetectionResult), never by the probe thread.

#include <memory>
#include <string>

#include <Poco/JSON/Object.h>
#include <wx/thread.h>

class wxEvtHandler;

struct ProtocolDetectionResult {
    int protocol = 1;
    bool fromCache = false;
    std::string modelPath;
    std::string detail;
    // What the receiver stores in the cache: the protocol for a real
    // answer, 0 (nothing) for a cache hit or a transient failure.
    int cacheProtocol = 0;
    std::string mmprojPath;
};

// How long each exchange may take; tests shorten them.
struct ProbeTimeouts {
    int propsSeconds = 5;
    int smokeSeconds = 30;
};

// GUI thread. False when nothing will be reported (no handler, no model
// path, no thread). `authorization` is the local server's header value, sent
// with both requests when not empty.
bool StartToolProtocolProbe(wxEvtHandler* handler, const std::weak_ptr<bool>& alive,
                            const std::string& baseUrl, const std::string& modelPath,
                            const std::string& mmprojPath, bool jinjaEnabled,
                            const std::string& authorization = std::string(),
                            const ProbeTimeouts& timeouts = ProbeTimeouts());

// GUI thread: writes the cache entry a result carries, if any.
void RecordProtocolDetectionResult(const ProtocolDetectionResult& result);

// The probe's steps. `answered` tells a real answer of the server (status
// 200 and a readable body) from a transient failure.
Poco::JSON::Object::Ptr FetchServerProps(const std::string& baseUrl, const std::string& authorization,
                                         int timeoutSeconds, bool& answered);
bool ChatTemplateHasToolMarkers(const Poco::JSON::Object::Ptr& props, std::string& detail);
bool ProbeNativeToolCalls(const std::string& baseUrl, const std::string& authorization, int timeoutSeconds,
                          std::string& detail, bool& answered);
// The smoke test's request body.
std::string NativeProbeRequestBody();

class ProtocolProbeWorker : public wxThread {
public:
    ProtocolProbeWorker(wxEvtHandler* handler, std::weak_ptr<bool> alive, std::string baseUrl,
                        std::string modelPath, std::string mmprojPath, std::string authorization,
                        ProbeTimeouts timeouts);
    ~ProtocolProbeWorker() override;

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* m_handler;
    std::weak_ptr<bool> m_alive;
    std::string m_baseUrl;
    std::string m_modelPath;
    std::string m_mmprojPath;
    std::string m_authorization;
    ProbeTimeouts m_timeouts;
};
