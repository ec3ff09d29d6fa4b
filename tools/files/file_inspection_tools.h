#pragma once

// The executors of the read-only inspection tools read, read_head,
// read_range, ls, pwd and grep, their argument grammars and validators.
// Each repairs its path argument, refuses the application's own stores and
// hands the call to its body; read, read_head, read_range and ls are
// synchronous (and may run on the background worker), pwd answers at once,
// grep starts the window's grep worker.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/core/tool_dispatch.h"

class GrepExecutor;

DispatchOutcome ExecuteReadTool(const ToolInvocation& call, const ToolContext& context,
                                const DispatchDeps& deps);
DispatchOutcome ExecuteReadHeadTool(const ToolInvocation& call, const ToolContext& context,
                                    const DispatchDeps& deps);
DispatchOutcome ExecuteReadRangeTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
DispatchOutcome ExecuteLsTool(const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps);
DispatchOutcome ExecutePwdTool(const ToolInvocation& call, const ToolContext& context,
                               const DispatchDeps& deps);
DispatchOutcome ExecuteGrepTool(const ToolInvocation& call, const ToolContext& context,
                                const DispatchDeps& deps);
// grep with its worker given directly (null: none in this context).
DispatchOutcome ExecuteGrepToolWith(const ToolInvocation& call, const ToolContext& context,
                                    GrepExecutor* grep);

// The grep worker a dispatch carries, or null.
GrepExecutor* GrepWorkerOf(const DispatchDeps& deps);

// read_head: "[count] path", "count\npath" or "--head count path"; the count
// is 40 when none is given and always within 1..500. With a context, a file
// whose own name begins with digits and a blank wins over the count form.
void ParseReadHeadArgs(const std::string& args, std::string& path, uint64_t& lineCount,
                       const ToolContext* context);
bool ParseReadHeadLineCount(const std::string& text, uint64_t& lineCount);

// read_range: "START:END[,START:END...] path" (or "-" for ":", the ranges on
// their own line before the path). False with one of the grammar's messages.
bool ParseReadRangeArgs(const std::string& args, std::string& path,
                        std::vector<std::pair<uint64_t, uint64_t>>& ranges, std::string* error);
// A whole line number: digits only, 1 to 4294967295.
bool ParseLineNumber(const std::string& text, uint64_t& value);

bool ValidateReadArgs(const std::string& args, std::string& error);
bool ValidateReadHeadArgs(const std::string& args, std::string& error);
bool ValidateReadRangeArgs(const std::string& args, std::string& error);
bool ValidateLsArgs(const std::string& args, std::string& error);
bool ValidatePwdArgs(const std::string& args, std::string& error);
bool ValidateGrepArgs(const std::string& args, std::string& error);
