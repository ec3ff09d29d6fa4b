#pragma once

// The cards of results that tools report from a worker (PowerShell, grep,
// the Python runner and session, web fetch) and of the wait tool: the
// loop's form, which names the call it answers, and the form recorded
// outside a turn, with fixed icons and titles.

#include <string>
#include <vector>

#include "tools/core/cmd_result.h"
#include "tools/core/py_session_result.h"
#include "tools/core/python_run_result.h"
#include "tools/core/tool_invocation.h"
#include "tools/core/tool_run_result.h"
#include "tools/core/web_fetch_result.h"

inline constexpr int kWaitMinSeconds = 15;
inline constexpr int kWaitMaxSeconds = 600;
inline constexpr int kWaitBudgetSeconds = 1800;

// "cancelled" | "timed out" | "exit N", the elapsed time (2 decimals below
// 10 s, else 1), a Python run's launcher, "truncated", and for PowerShell
// "build helpers cleaned" or "background stopped".
std::vector<std::string> CommandStatusChips(const CmdResult& result);
std::vector<std::string> PythonStatusChips(const PythonRunResult& result);

// The tools the Python runner executes: async registry entries other than
// grep, powershell, web_fetch_url and py.
bool IsPythonRunnerTool(const std::string& name);

// "<seconds> [reason]", seconds 15 to 600 in plain digits; both outputs are
// emptied first and set only on success.
bool ParseWaitArgs(const std::string& args, int& seconds, std::string& reason);

// The registry's icon (else the warning sign) and title (else the call's
// name, else "Tool") of a call's card.
std::string LoopCardIcon(const std::string& name);
std::string LoopCardTitle(const ToolInvocation& call);

ToolRunResult MakeWaitToolResult(const ToolInvocation& call);

// PowerShell: the loop's card names the call; outside it is "PowerShell".
ToolRunResult MakeCommandCard(const ToolInvocation& call, const CmdResult& result);
ToolRunResult BuildCommandCard(const CmdResult& result);
// Grep's own card (MakeGrepRunResult) in the loop's form, and outside.
ToolRunResult MakeGrepLoopCard(const ToolInvocation& call, const ToolRunResult& grep);
ToolRunResult BuildGrepCard(const ToolRunResult& grep);
ToolRunResult MakeWebFetchArtifacts(const ToolInvocation& call, const WebFetchResult& result);
ToolRunResult BuildWebFetchResult(const WebFetchResult& result);
// The Python runner's card: in the loop for `call`, outside under the
// record's lookup name.
ToolRunResult MakePythonLoopCard(const ToolInvocation& call, const PythonRunResult& record);
ToolRunResult BuildPythonRunCard(const PythonRunResult& record);
ToolRunResult MakePySessionLoopCard(const ToolInvocation& call, const PySessionResult& record);
ToolRunResult BuildPySessionCard(const PySessionResult& record);
