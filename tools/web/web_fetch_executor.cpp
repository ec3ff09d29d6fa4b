/*
 * Runs one web fetch at a time on a detached worker thread and offers a way to stop it. Two shared
 * flags tie the sides together: busy admits a single Start, and cancel asks the running fetch to
 * end. Start takes busy, clears cancel, then hands both over with a trimmed copy of the context.
 */
#include "tools/web/web_fetch_executor.h"

#include "tools/web/web_fetch_worker.h"
#include "tools/web/web_request_registry.h"
#include "tools/web/web_url.h"

// Out-of-range values become 15000, not the nearest limit: 0 and 20000 both give 15000, while 3000
// stays.
int ClampWebFetchTimeout(int timeoutMs) {
    return timeoutMs >= 1 && timeoutMs <= kWebFetchMaxTimeoutMs ? timeoutMs : kWebFetchMaxTimeoutMs;
}

WebFetchExecutor::WebFetchExecutor(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive, Flag cancelFlag,
                                   WebFetchSeams seams)
    : m_owner(owner),
      m_ownerAlive(std::move(ownerAlive)),
      m_cancel(cancelFlag ? std::move(cancelFlag) : std::make_shared<std::atomic<bool>>(false)),
      m_busy(std::make_shared<std::atomic<bool>>(false)),
      m_seams(std::move(seams)) {}

WebFetchExecutor::~WebFetchExecutor() {
    Cancel();
}

void CancelWebFetch(const std::shared_ptr<std::atomic<bool>>& cancel) {
    if (!cancel) return;
    // The flag goes first, so a read ended by the abort finds it set and is reported as cancelled.
    cancel->exchange(true);
    AbortWebRequest(WebRequestToken(cancel.get()));
}

bool WebFetchExecutor::Start(const std::string& url, const std::string& commandEcho,
                             const ToolContext& context) {
    if (m_busy->load()) return false;
    if (TrimWebText(url).empty()) return false;
    // The one compare-and-set: of two racing starts only one gets past here.
    bool idle = false;
    if (!m_busy->compare_exchange_strong(idle, true)) return false;
    // Clears an earlier Stop. It waits until busy is won, so a refused Start cannot erase the Stop
    // of a running fetch.
    m_cancel->exchange(false);
    // The worker's copy keeps nothing that belongs to the GUI thread.
    ToolContext copy = context;
    copy.connectionSetup = nullptr;
    copy.history = nullptr;
    copy.referenceResolvers = ToolReferenceResolvers();
    copy.timeoutMs = ClampWebFetchTimeout(context.timeoutMs);
    auto* worker = new WebFetchWorker(m_owner, m_ownerAlive, m_cancel, m_busy, url, commandEcho,
                                      std::move(copy), m_seams);
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        // A detached thread that never ran is deleted by hand.
        delete worker;
        // Without this reset, later Starts would keep returning false.
        m_busy->exchange(false);
        return false;
    }
    return true;
}
