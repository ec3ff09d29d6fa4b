#pragma once

// The window's powershell runs: the CommandExecutor on the session's
// command flags, posting to the session, which takes each result as the
// running call's tool result (its card built from the CmdResult). A worker
// that cannot start shows its sentence in the transcript; each progress
// line becomes the activity strip's detail. Stop and closing reach a run
// through the session's cancel flag; this controller's end sets it too, so
// a window torn down without closing still ends its command.

#include <functional>
#include <memory>
#include <string>

class ActivityStrip;
class ChatSession;
class CommandExecutor;
struct ToolBlock;

class CommandRunController {
public:
    struct Parts {
        ChatSession* session = nullptr;
        std::weak_ptr<bool> alive;
        // A system line in the transcript.
        std::function<void(const std::string& text)> notice;
        // The latest output line, for the activity strip's detail.
        std::function<void(const std::string& line)> progress;
        std::function<bool()> closing;
    };

    explicit CommandRunController(Parts parts);
    ~CommandRunController();
    CommandRunController(const CommandRunController&) = delete;
    CommandRunController& operator=(const CommandRunController&) = delete;

    CommandExecutor* Executor() const { return m_executor.get(); }

private:
    Parts m_parts;
    std::unique_ptr<CommandExecutor> m_executor;
};

// Starts the strip for a live tool card: "Running <title>" with the card's
// timeout, or "Waiting" (and its status) over its wait as a timed activity.
void StartActivityForLiveBlock(ActivityStrip& strip, const ToolBlock& block);
