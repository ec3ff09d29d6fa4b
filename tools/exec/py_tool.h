#pragma once

// The py tool's catalogue functions: the validator that refuses empty and
// oversized code before dispatch, and the executor that fills the card and
// hands the code to the window's PythonSessionManager. The result arrives
// later as EVT_PYTHON_SESSION_RESULT.

#include <string>

#include "tools/core/tool_registry.h"

// Async when the manager took the call; Error with the chip "error" when
// there is no manager or it refused (a call in flight, code too large, the
// window closing).
DispatchOutcome ExecutePyTool(const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps);
// The trimmed code must be non-empty and at most 524288 bytes.
bool ValidatePyArgs(const std::string& args, std::string& error);
