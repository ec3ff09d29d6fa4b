/*
 * Runs queued tasks one after another on a single thread, while each Spawn caller waits until its
 * own task is done. Callers and thread share the queue, the stop flag and one condition variable
 * under one mutex.
 */
#include "tools/exec/py_kernel_launcher.h"

#include <utility>

PyKernelLauncher::PyKernelLauncher() : m_thread([this] { Run(); }) {}

PyKernelLauncher::~PyKernelLauncher() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void PyKernelLauncher::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        // Tasks queued before the stop still run, so no caller waits forever.
        if (m_tasks.empty()) return;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // The task locks m_mutex itself to report its result, so running it with the lock held
        // would deadlock.
        lock.unlock();
        task();
        lock.lock();
    }
}

bool PyKernelLauncher::Spawn(platform::ChildProcess& child, const platform::SpawnOptions& options,
                             std::string* error) {
    bool done = false;
    bool ok = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping) {
        if (error) *error = "The Python session launcher is stopping.";
        return false;
    }
    // Capturing locals by reference works because Spawn does not return before the task has set
    // done.
    m_tasks.push_back([&] {
        const bool spawned = child.Spawn(options, error);
        std::lock_guard<std::mutex> taskLock(m_mutex);
        ok = spawned;
        done = true;
        m_changed.notify_all();
    });
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return done; });
    return ok;
}
