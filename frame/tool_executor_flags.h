#pragma once

// The cancel and busy flags of the window's tool executors, shared with
// their worker threads, and which executor started the tool run the window
// is busy with. While the executors are not built yet the window
// holds the flags itself, so Stop and close already reach the right one.

#include <atomic>
#include <memory>

enum class ToolExecutorKind : int {
    None = 0,
    Command = 1,
    Grep = 2,
    Python = 3,
    PythonSession = 4,
    WebFetch = 5,
    Background = 6,
};

struct ToolExecutorFlags {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);

    void RequestCancel() const { cancel->exchange(true); }
};

struct WindowToolExecutors {
    ToolExecutorFlags command;
    ToolExecutorFlags python;
    ToolExecutorFlags pythonSession;
    ToolExecutorFlags grep;
    ToolExecutorFlags webFetch;
    ToolExecutorFlags background;

    const ToolExecutorFlags* Find(ToolExecutorKind kind) const {
        switch (kind) {
            case ToolExecutorKind::Command: return &command;
            case ToolExecutorKind::Grep: return &grep;
            case ToolExecutorKind::Python: return &python;
            case ToolExecutorKind::PythonSession: return &pythonSession;
            case ToolExecutorKind::WebFetch: return &webFetch;
            case ToolExecutorKind::Background: return &background;
            default: return nullptr;
        }
    }
    void CancelAll() const {
        for (const ToolExecutorFlags* flags : {&command, &python, &pythonSession, &grep, &webFetch, &background})
            flags->RequestCancel();
    }
};
