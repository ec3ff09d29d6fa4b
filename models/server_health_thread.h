#pragma once

// Readiness of one llama-server launch: a detached thread polls "/health"
// until it answers 200, the process ends, the time limit passes or the
// launch is cancelled, and posts EVT_LOCAL_SERVER_READY or
// EVT_LOCAL_SERVER_ERROR with the launch generation. Beside it, the texts
// that explain a failed start from the tail of server.log.

#include <atomic>
#include <memory>
#include <string>

#include <wx/thread.h>

#include "platform/process.h"
#include "platform/worker_count.h"

class wxEvtHandler;
namespace Poco {
class Logger;
}

// The readiness limit and the pause between polls (ten steps of this).
constexpr int kServerReadyTimeoutMs = 120000;
constexpr int kServerPollStepMs = 50;

class ServerHealthThread : public wxThread {
public:
    // `process` watches the server without reaping it; `logPath` may be
    // empty (no log was opened); `apiKey` goes with every request.
    ServerHealthThread(wxEvtHandler* sink, std::string baseUrl, std::shared_ptr<std::atomic<bool>> cancel,
                       std::weak_ptr<bool> sinkAlive, platform::ExitWatch process, std::string logPath,
                       int generation, Poco::Logger* logger, std::string apiKey,
                       int timeoutMs = kServerReadyTimeoutMs, int pollStepMs = kServerPollStepMs);
    ~ServerHealthThread() override;

protected:
    ExitCode Entry() override;

private:
    bool Cancelled() const { return m_cancel && m_cancel->load(); }
    // Builds the event, then posts it unless the launch was cancelled meanwhile.
    void Post(bool ready, const std::string& text);
    std::string FailureText(const std::string& head, bool seeLogWhenNoTail) const;

    wxEvtHandler* m_sink;
    std::string m_baseUrl;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::weak_ptr<bool> m_sinkAlive;
    platform::ExitWatch m_process;
    std::string m_logPath;
    int m_generation;
    int m_timeoutMs;
    Poco::Logger* m_logger;
    std::string m_apiKey;
    int m_pollStepMs;
    platform::WorkerScope m_scope;
};

// Logs whether the ready server has exactly one slot; changes nothing.
void ProbeSlotCount(const std::string& baseUrl, const std::string& apiKey, Poco::Logger* logger);
// At most the last 4096 bytes of the log; when the log is longer, from after
// the first line feed in them. Empty when unreadable.
std::string ReadServerLogTail(const std::string& path);
// A short explanation of a failed start for the user, or empty.
std::string ExplainServerStartupError(const std::string& tail);
bool LooksLikeMtpError(const std::string& text);
bool LooksLikeTemplateError(const std::string& text);
