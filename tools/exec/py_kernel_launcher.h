#pragma once

// The thread that starts session kernels. A child gets the parent-death
// signal when the THREAD that spawned it ends, and a kernel must outlive the
// call that started it but not its owner: so the owner (the session
// manager) keeps one launcher for its life, every kernel is spawned on the
// launcher's thread, and the kernels die when the owner drops the launcher
// or the application ends, never when a call's worker thread ends. The
// launcher only spawns; each ChildProcess stays its caller's, who reaps it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"

class PyKernelLauncher {
public:
    PyKernelLauncher();
    // Ends the thread: every kernel it started and that still runs gets
    // SIGKILL from the system.
    ~PyKernelLauncher();
    PyKernelLauncher(const PyKernelLauncher&) = delete;
    PyKernelLauncher& operator=(const PyKernelLauncher&) = delete;

    // Runs child.Spawn(options, error) on the launcher's thread and waits
    // for it. False once the launcher is stopping.
    bool Spawn(platform::ChildProcess& child, const platform::SpawnOptions& options, std::string* error);

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;  // under m_mutex
    bool m_stopping = false;                    // under m_mutex
    std::thread m_thread;
};
