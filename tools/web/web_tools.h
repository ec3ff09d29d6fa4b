#pragma once

// The executors and validators of the web, notes and reminder tools built so
// far, for the tool catalogue's rows. The notes tools work on the global
// NOTES.md and the attached project's Notes/NOTES.md; the reminder tools on
// the process-wide ReminderStore. Every executor answers Completed: a
// refusal or failure of the body travels in its error and chips.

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
