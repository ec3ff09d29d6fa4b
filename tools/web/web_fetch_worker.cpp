/*
 * Carries one fetch from its own thread to the owner's event handler. Entry builds a result
 * whether the fetch ran or was cancelled before it began, posts it as a single event and only then
 * clears the shared busy flag. The cancel flag is read both before and after the fetch.
 */
#include "tools/web/web_fetch_worker.h"

#include <algorithm>

#include "app/events.h"
#include "tools/core/web_fetch_result.h"
#include "tools/web/web_fetch_run.h"

WebFetchWorker::WebFetchWorker(wxEvtHandler* owner, std::weak_ptr<bool> ownerAlive,
                               std::shared_ptr<std::atomic<bool>> cancel,
                               std::shared_ptr<std::atomic<bool>> busy, std::string url,
                               std::string commandEcho, ToolContext context, WebFetchSeams seams)
    : wxThread(wxTHREAD_DETACHED),
      m_owner(owner),
      m_ownerAlive(std::move(ownerAlive)),
      m_cancel(std::move(cancel)),
      m_busy(std::move(busy)),
      m_url(std::move(url)),
      m_commandEcho(std::move(commandEcho)),
      m_context(std::move(context)),
      m_seams(std::move(seams)) {}

WebFetchWorker::~WebFetchWorker() = default;

wxThread::ExitCode WebFetchWorker::Entry() {
    WebFetchResult result;
    result.commandEcho = m_commandEcho;
    result.detail = "markdown";
    if (m_cancel->load()) {
        result.cancelled = true;
        result.chips = {"cancelled"};
        result.error = "Web fetch cancelled before it started.";
    } else {
        result = RunWebFetch(m_url, m_context, m_cancel, m_seams);
        // RunWebFetch returned a whole new result with an empty echo, so the one set above is gone
        // and has to be set again.
        result.commandEcho = m_commandEcho;
        // A stop that lands during the fetch still marks the result cancelled. A body already
        // fetched is kept, and the stock error is set only when there is neither a body nor an
        // error.
        if (m_cancel->load()) {
            result.cancelled = true;
            if (std::find(result.chips.begin(), result.chips.end(), "cancelled") == result.chips.end())
                result.chips.insert(result.chips.begin(), "cancelled");
            if (result.body.empty() && result.error.empty()) result.error = kWebFetchCancelled;
        }
    }
    wxCommandEvent* event = MakeCommandEvent(EVT_WEB_FETCH_RESULT, 0, std::string());
    event->SetClientObject(new WebFetchResultClientData(std::move(result)));
    PostToAliveHandler(m_owner, m_ownerAlive, event);
    // After the post, and also when it was dropped: the next fetch may start.
    m_busy->exchange(false);
    return static_cast<ExitCode>(nullptr);
}
