/*
 * Fills the card of python_run_script and hands the unsplit argument text to the runner, giving
 * Async only when Start accepts the job.
 */
#include "tools/catalog/python_run_script_executor.h"

#include <cstdint>

#include "app/glyphs.h"
#include "tools/core/run_script_resolution.h"
#include "tools/core/tool_dispatch.h"
#include "tools/exec/python_executor.h"

namespace {

// Serves twice below: as the timeout when the context gives none, and as the separate fallback
// argument of Start.
constexpr uint32_t kRunScriptFallbackMs = 30000;

}  // namespace

DispatchOutcome ExecutePythonRunScriptTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "python_run_script", "Python Run");
    ToolRunResult& run = outcome.result;
    run.icon = GLYPH_SNAKE;
    run.detail.clear();
    run.commandEcho = "/python_run_script" + (call.args.empty() ? std::string() : " " + call.args);
    if (!deps.python) {
        return FailedToolCard(std::move(outcome), "Python runner not available in this context.");
    }
    const uint32_t timeoutMs =
        context.timeoutMs > 0 ? static_cast<uint32_t>(context.timeoutMs) : kRunScriptFallbackMs;
    // The text goes in whole, script line and argument lines together, and the project root and
    // lane lookups travel with it because the script's folder is not settled here.
    if (deps.python->Start("python_run_script", call.args, context.workingDir, timeoutMs,
                           kRunScriptFallbackMs, context.projectRoot, ScriptLaneLookupsOf(context))) {
        outcome.status = DispatchStatus::Async;
        return outcome;
    }
    return FailedToolCard(
        std::move(outcome),
        "Could not start Python script runner (another Python helper is already running?).");
}
