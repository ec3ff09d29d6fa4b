#pragma once

// The executors and validators of the web, notes and reminder tools, for the tool catalogue's rows. The notes
// tools work on the global NOTES.md and the attached project's Notes/NOTES.md; the reminder tools on the
// process-wide ReminderStore. Every executor answers Completed: a refusal or failure of the body travels in
// its error and chips.

#include <string>

#include "tools/core/tool_registry.h"

DispatchOutcome ExecuteReminderCreateTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
bool ValidateReminderCreateArgs(const std::string& args, std::string& error);

DispatchOutcome ExecuteReminderListTool(const ToolInvocation& call, const ToolContext& context,
                                        const DispatchDeps& deps);
bool ValidateReminderListArgs(const std::string& args, std::string& error);

DispatchOutcome ExecuteReminderCancelTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
bool ValidateReminderCancelArgs(const std::string& args, std::string& error);

DispatchOutcome ExecuteNotesReadTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
bool ValidateNotesReadArgs(const std::string& args, std::string& error);

DispatchOutcome ExecuteNotesAppendTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
bool ValidateNotesAppendArgs(const std::string& args, std::string& error);

DispatchOutcome ExecuteProjectNotesReadTool(const ToolInvocation& call, const ToolContext& context,
                                            const DispatchDeps& deps);
bool ValidateProjectNotesReadArgs(const std::string& args, std::string& error);

DispatchOutcome ExecuteProjectNotesAppendTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps& deps);
bool ValidateProjectNotesAppendArgs(const std::string& args, std::string& error);

// Starts the window's WebFetchExecutor; the page report arrives later as its
// worker's event. Without an executor, or when it cannot start, an Error.
DispatchOutcome ExecuteWebFetchUrlTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
// One http:// or https:// URL on one line (any case of the scheme).
bool ValidateWebFetchUrlArgs(const std::string& args, std::string& error);
