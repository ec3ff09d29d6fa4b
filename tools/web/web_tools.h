#pragma once

// The executors and validators of the web, notes and reminder tools built so
// far, for the tool catalogue's rows. The reminder tools work on the
// process-wide ReminderStore.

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
