#pragma once

// Model files over HTTPS. ProbeModelUrl checks a link before anything is
// written (redirects, total size from a four-byte range request, the GGUF
// magic); DownloadThread fetches one file into a temporary file beside the
// destination and moves it into place only once every check passed. Both
// follow at most eight redirects, https only, a new session per hop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "models/model_link.h"
#include "platform/worker_count.h"

// The probe's result, also the payload of EVT_MODEL_URL_PROBED.
struct ModelUrlProbe {
    bool ok = false;      // the link answered and its first four bytes are "GGUF"
    int64_t size = -1;    // total size in bytes; -1 when the server did not tell
    std::string message;  // user-facing failure text; empty when ok
};

// Blocking; call it on a thread of its own. The one-argument form tells the
// hub's gated files by the hosts CurrentModelHubHosts read last.
ModelUrlProbe ProbeModelUrl(const std::string& url);
ModelUrlProbe ProbeModelUrl(const std::string& url, const ModelHubHosts& hub);

// Session time-outs (connect, send and receive) of one request hop.
inline constexpr int kProbeTimeoutSeconds = 30;
inline constexpr int kDownloadTimeoutSeconds = 60;
inline constexpr int kMaxModelRedirects = 8;
inline constexpr size_t kDownloadBlockBytes = 65536;
inline constexpr int64_t kDownloadProgressStepBytes = 2 * 1024 * 1024;

// Decides whether a body starts with "GGUF", however the first bytes are
// split across reads.
class GgufMagicCheck {
public:
    enum class State { Undecided, Gguf, NotGguf };
    State Feed(const char* data, size_t size);
    State Current() const { return m_state; }

private:
    char m_bytes[4] = {};
    size_t m_held = 0;
    State m_state = State::Undecided;
};

// What a failed request shows the user. A name that does not resolve says
// what can be done about it ("Could not reach <host>: ..."), the host taken
// from `url`, the hop that failed; anything else as POCO words it, with the
// certificate hint where it applies.
std::string DownloadExceptionText(const std::exception& e, const std::string& url);

// destination + ".download." + pid + "." + n, n counting the downloads of
// this process from 1.
std::string DownloadTempPath(const std::string& destination);

// Downloads one file on a detached thread (it deletes itself when done) and
// reports to `sink` through PostToAliveHandler: progress for the first block
// and then every 2 MiB, then one DONE or FAILED event. A cancelled download
// reports nothing. The destination is replaced only by a complete file that
// passed every check, by a rename within its folder.
class DownloadThread : public wxThread {
public:
    DownloadThread(wxEvtHandler* sink, std::string url, std::string destination, int64_t expectedSize,
                   std::shared_ptr<std::atomic<bool>> cancel, std::weak_ptr<bool> alive, int requestId,
                   bool sizeKnown);
    ~DownloadThread() override;

protected:
    ExitCode Entry() override;

private:
    void Download();
    bool Cancelled() const;
    // Posts unless cancelled; false when the event was not delivered.
    bool Post(wxEventType type, long extraLong, const std::string& text);
    void PostFailure(const std::string& text);

    wxEvtHandler* m_sink;
    std::string m_url;
    std::string m_destination;
    int64_t m_expectedSize;
    bool m_sizeKnown;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::weak_ptr<bool> m_alive;
    int m_requestId;
    ModelHubHosts m_hub;  // read on the creating thread
    platform::WorkerScope m_scope;
};

// True when the file is gone (or never existed); an empty path counts as done.
bool RemoveFileQuietly(const std::string& path);

// The system's sentence for `code` (an errno value), or "System error <code>";
// empty for 0.
std::string SystemErrorText(int code);

// Adds the hint about intercepted HTTPS when the text shows a certificate
// failure.
wxString AppendCertificateHint(const std::string& text);

// The sentence for a final HTTP status other than success.
std::string ExplainDownloadHttpError(int status, const std::string& reason, const std::string& url,
                                     const ModelHubHosts& hub);
std::string ExplainDownloadHttpError(int status, const std::string& reason, const std::string& url);

// "host", or "host:port" when the port is not 443 (IPv6 literals bracketed).
std::string DownloadHostHeader(const std::string& host, unsigned short port);
