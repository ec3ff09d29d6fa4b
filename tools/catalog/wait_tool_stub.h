#pragma once

// The wait tool as the registry knows it. The agent loop runs wait itself
// on a GUI timer and never reaches this executor; any other caller that
// dispatches wait through the registry is told so.

#include <string>

#include "tools/core/tool_dispatch.h"

// '<seconds> [reason]': the seconds token (up to the first space, tab, CR
// or LF of the trimmed text) is all digits and 15 to 600; the reason is not
// read. Leading zeros are allowed; a sign, a decimal point or a unit is not.
bool ValidateWaitArgs(const std::string& args, std::string& error);

// Always an Error outcome saying that wait runs inside the agent loop only,
// whatever the arguments; no chip.
DispatchOutcome ExecuteWaitToolStub(const ToolInvocation& call, const ToolContext& context,
                                    const DispatchDeps& deps);
