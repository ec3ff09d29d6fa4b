#pragma once

// The registry's executor of python_run_script: fills the card and hands the
// whole argument text, with the window's project and Skills lookups, to the
// Python runner, which resolves the script and runs it (tools/exec). The
// result arrives later as EVT_PYTHON_RESULT.

#include "tools/core/tool_registry.h"

// Async when the runner took the job; Error, with the chip "error", when
// there is no runner or another Python tool is running.
DispatchOutcome ExecutePythonRunScriptTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps);
