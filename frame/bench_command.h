#pragma once

// The window side of "/bench": parses the command, refuses when no model is
// ready or the model is an image model or another window uses the local
// model, and hands the run to its BenchController, made at the first run.
// The transcript gets the refusals, the progress lines and the report; the
// session is busy while a run goes. GUI thread only.

#include <functional>
#include <memory>
#include <string>

#include "conversation/current_history.h"

class BenchController;
class ChatDisplay;
class ChatSession;
class ModelService;
class ModelSwitcher;
class wxEvtHandler;

class BenchCommand {
public:
    struct Deps {
        // The window, as the model service knows it.
        const wxEvtHandler* window = nullptr;
        ModelService* models = nullptr;
        ModelSwitcher* switcher = nullptr;
        ChatDisplay* display = nullptr;
        ChatSession* session = nullptr;
        CurrentHistory history;
        // The model pill's text, for the report's model name.
        std::function<std::string()> modelLabel;
        // True once the window is closing: nothing more is shown.
        std::function<bool()> closing;
    };

    explicit BenchCommand(Deps deps);
    ~BenchCommand();
    BenchCommand(const BenchCommand&) = delete;
    BenchCommand& operator=(const BenchCommand&) = delete;

    // The command as typed after "/bench".
    void HandleCommand(const std::string& options);
    bool IsRunning() const;
    // Stop ends a running benchmark before anything else; true when it did.
    bool StopRunning();

    // The runner; nullptr before the first run.
    BenchController* Runner() const { return m_runner.get(); }

private:
    bool Closing() const { return m_deps.closing && m_deps.closing(); }

    Deps m_deps;
    std::unique_ptr<BenchController> m_runner;
};
