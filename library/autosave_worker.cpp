/*
 * Hands snapshots from the calling threads to one writer thread through a mutex-guarded queue.
 * Enqueue merges or appends under the lock; Run takes the front job, writes it with the lock
 * released and posts the outcome. One condition variable wakes the thread for work, the other
 * wakes WaitIdle, which the destructor uses to drain the queue before it raises the stop flag.
 */
#include "library/autosave_worker.h"

#include <exception>

#include <wx/event.h>

#include "app/events.h"
#include "conversation/conversation_file.h"

AutosaveWorker::Writer AutosaveWorker::DefaultWriter() {
    return [](const ConversationSnapshot& snapshot) { return WriteConversationFile(snapshot, true); };
}

AutosaveWorker::AutosaveWorker(wxEvtHandler* target, std::weak_ptr<bool> alive, Writer writer,
                               std::function<void()> beforeTake)
    : m_target(target),
      m_alive(std::move(alive)),
      m_writer(writer ? std::move(writer) : DefaultWriter()),
      m_beforeTake(std::move(beforeTake)),
      m_thread([this] { Run(); }) {}

AutosaveWorker::~AutosaveWorker() {
    WaitIdle();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void AutosaveWorker::Enqueue(ConversationSnapshot snapshot, bool refreshSidebar) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A job Run has taken is no longer in the queue, so a save of the same path that arrives
        // mid-write gets its own job and a second write.
        auto queued = m_jobs.rbegin();
        for (; queued != m_jobs.rend(); ++queued)
            if (queued->snapshot.path == snapshot.path) break;
        if (queued == m_jobs.rend()) {
            m_jobs.push_back(AutosaveJob{std::move(snapshot), refreshSidebar});
        } else {
            queued->refreshSidebar = queued->refreshSidebar || refreshSidebar;
            // With revision 7 queued, an incoming 5 is dropped, though its refresh request was
            // kept above; an incoming 7 or 8 takes over.
            if (snapshot.revision >= queued->snapshot.revision) queued->snapshot = std::move(snapshot);
        }
    }
    m_work.notify_one();
}

void AutosaveWorker::WaitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty queue alone is not idle: the job being written has already left it.
    m_idle.wait(lock, [this] { return !m_busy && m_jobs.empty(); });
}

void AutosaveWorker::Run() {
    for (;;) {
        AutosaveJob job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_work.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty()) return;  // stopped, and everything is written
            if (m_beforeTake) {
                // Unlocked, so Enqueue can still merge into the front job, which is popped only
                // afterwards.
                lock.unlock();
                m_beforeTake();
                lock.lock();
                if (m_jobs.empty()) continue;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Set under the same lock as the pop, or WaitIdle could see an empty queue and return
            // before the write.
            m_busy = true;
        }
        bool ok = false;
        std::string error;
        try {
            ok = m_writer(job.snapshot);
            if (!ok) error = "the file could not be written";
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "the write failed with an unknown error";
        }
        if (m_target) {
            // A failed post has already freed the event and its result.
            try {
                auto* event = MakeCommandEvent(EVT_AUTOSAVE_DONE, 0, std::string());
                event->SetClientObject(
                    new ConversationSaveResultData(std::move(job.snapshot), ok, job.refreshSidebar, error));
                PostToAliveHandler(m_target, m_alive, event);
            } catch (const std::exception&) {
            }
        }
        {
            // Cleared after the post, so WaitIdle does not return ahead of it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
}
