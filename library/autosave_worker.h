#pragma once

// The window's background writer of its conversation file. Saves queued
// while the thread is busy are merged per path, so a burst of them costs one
// write of the newest snapshot; an older snapshot never replaces a newer
// one. Each write ends in one EVT_AUTOSAVE_DONE posted to the window through
// PostToAliveHandler, also when the write threw.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <wx/clntdata.h>

#include "conversation/conversation_snapshot.h"

class wxEvtHandler;

// One queued save; its snapshot's path is its identity.
struct AutosaveJob {
    ConversationSnapshot snapshot;
    bool refreshSidebar = false;
};

// The event's result; the handler takes it out of the event.
class ConversationSaveResultData : public wxClientData {
public:
    ConversationSaveResultData(ConversationSnapshot snapshot, bool ok, bool refreshSidebar, std::string error)
        : m_snapshot(std::move(snapshot)),
          m_ok(ok),
          m_refreshSidebar(refreshSidebar),
          m_error(std::move(error)) {}

    const ConversationSnapshot& Snapshot() const { return m_snapshot; }
    bool Ok() const { return m_ok; }
    bool RefreshSidebar() const { return m_refreshSidebar; }
    // Why the write failed; empty when it worked.
    const std::string& Error() const { return m_error; }

private:
    ConversationSnapshot m_snapshot;
    bool m_ok;
    bool m_refreshSidebar;
    std::string m_error;
};

class AutosaveWorker {
public:
    // Writes one snapshot; true when the file holds it. May throw.
    using Writer = std::function<bool(const ConversationSnapshot&)>;
    // The durable conversation write (fsync of file and folder): off the GUI
    // thread it costs the window nothing.
    static Writer DefaultWriter();

    // Starts the thread (a failure to start throws std::system_error).
    // `beforeTake`, for tests, runs on the thread, unlocked, each time it
    // is about to take a job.
    AutosaveWorker(wxEvtHandler* target, std::weak_ptr<bool> alive, Writer writer = DefaultWriter(),
                   std::function<void()> beforeTake = {});
    // Writes everything queued, then ends the thread.
    ~AutosaveWorker();
    AutosaveWorker(const AutosaveWorker&) = delete;
    AutosaveWorker& operator=(const AutosaveWorker&) = delete;

    // A queued job of the same path takes the snapshot when its revision is
    // not older, keeps its place, and ORs the refresh request.
    void Enqueue(ConversationSnapshot snapshot, bool refreshSidebar);
    // Blocks until nothing is queued or being written.
    void WaitIdle();

private:
    void Run();

    wxEvtHandler* m_target;
    std::weak_ptr<bool> m_alive;
    Writer m_writer;
    std::function<void()> m_beforeTake;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<AutosaveJob> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;  // last: started once the rest is built
};
