/*
 * Keeps one process-wide count of live workers and lets an exit path sleep until it is zero or the
 * time is up. Scopes raise and lower the count under the same mutex the waiter holds while testing
 * it.
 */
#include "platform/worker_count.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

std::mutex& CountMutex() {
    static std::mutex* mutex = new std::mutex;  // never destroyed: workers may end after main
    return *mutex;
}

std::condition_variable& CountChanged() {
    static std::condition_variable* cv = new std::condition_variable;
    return *cv;
}

int g_live = 0;

}  // namespace

WorkerScope::WorkerScope() {
    std::lock_guard<std::mutex> lock(CountMutex());
    ++g_live;
}

WorkerScope::~WorkerScope() {
    // Changing the count under the mutex means a waiter cannot test the old value and then sleep
    // through the wake-up.
    std::lock_guard<std::mutex> lock(CountMutex());
    --g_live;
    CountChanged().notify_all();
}

int LiveWorkers() {
    std::lock_guard<std::mutex> lock(CountMutex());
    return g_live;
}

bool WaitForWorkers(int timeoutMs) {
    bool none = false;
    {
        std::unique_lock<std::mutex> lock(CountMutex());
        none =
            CountChanged().wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_live == 0; });
    }
    // The thread's own teardown runs just after its scope ended.
    if (none) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return none;
}

}  // namespace platform
