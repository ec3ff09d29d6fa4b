/*
 * Checks the source text of a py call and hands it to the window's session manager without waiting
 * for it to run. ValidatePyArgs judges the text alone, while ExecutePyTool builds the card first,
 * so that both its failures and the async start return the same prepared outcome.
 */
#include "tools/exec/py_tool.h"

#include "app/glyphs.h"
#include "tools/core/tool_dispatch.h"
#include "tools/exec/python_session_manager.h"

DispatchOutcome ExecutePyTool(const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "py", "Python Session");
    ToolRunResult& run = outcome.result;
    run.icon = GLYPH_SNAKE;
    run.detail.clear();
    run.commandEcho = PyCallLabel(call.args);
    if (!deps.pythonSession) {
        return FailedToolCard(std::move(outcome), "Python session manager not available in this context.");
    }
    // A zero or negative limit in the context means none was set, so the default applies.
    const int32_t timeoutMs = context.timeoutMs > 0 ? context.timeoutMs : kPyDefaultTimeoutMs;
    if (deps.pythonSession->RunAsync(call.args, context.workingDir, timeoutMs)) {
        outcome.status = DispatchStatus::Async;
        return outcome;
    }
    return FailedToolCard(
        std::move(outcome),
        "Could not start the py execution (another session execution is already in flight).");
}

bool ValidatePyArgs(const std::string& args, std::string& error) {
    const std::string code = TrimToolCallText(args);
    if (code.empty()) {
        error = "py requires Python source code as its argument.";
        return false;
    }
    // Counted in bytes after trimming, so surrounding blanks do not count but a non-ASCII
    // character counts more than once. Exactly 524288 bytes still pass.
    if (code.size() > kPyCodeMaxBytes) {
        error =
            "py code is too large (" + std::to_string(code.size()) + " bytes; limit " +
            std::to_string(kPyCodeMaxBytes) +
            "). Write it to a script with python_create_script and run it with python_run_script instead.";
        return false;
    }
    return true;
}
