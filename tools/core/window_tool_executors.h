#pragma once

// The cancel road of one window's tool executors. Every executor a window
// owns shares one of these atomic flags (it clears its own at the start of
// a run and reads it while it works); the window's Stop and the agent loop
// set them, and nothing else stops a tool. Two executors are stopped by an
// action rather than a flag alone: a web fetch also closes its connection,
// and a wait is finished as cancelled on the GUI thread.

#include <atomic>
#include <functional>
#include <memory>

struct WindowToolExecutors {
    using Flag = std::shared_ptr<std::atomic<bool>>;
    static Flag NewFlag() { return std::make_shared<std::atomic<bool>>(false); }

    Flag grepCancel = NewFlag();
    Flag grepBusy = NewFlag();
    Flag commandCancel = NewFlag();
    Flag commandBusy = NewFlag();
    Flag pythonCancel = NewFlag();
    Flag pythonSessionCancel = NewFlag();
    Flag webFetchCancel = NewFlag();
    Flag backgroundCancel = NewFlag();
    Flag backgroundBusy = NewFlag();
    // Marks the running fetch aborted and closes its connection, so the
    // worker ends at once (AbortWebRequest on its token). May be empty.
    std::function<void()> abortWebRequest;
    // Stops a running wait timer and posts its result as cancelled
    // (WaitExecutor::Finish(true)); GUI thread only. May be empty.
    std::function<void()> finishWaitCancelled;

    // Stop for every executor at once (a window closing, the user's own run).
    void CancelAll() {
        for (const Flag& flag :
             {grepCancel, commandCancel, pythonCancel, pythonSessionCancel, webFetchCancel, backgroundCancel})
            flag->exchange(true);
        if (abortWebRequest) abortWebRequest();
        if (finishWaitCancelled) finishWaitCancelled();
    }
};
