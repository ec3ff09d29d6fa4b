#pragma once

// The bodies of the reminder tools: create, list and cancel reminders in the
// process-wide store. Each returns the tool's result; every failure is a
// result with the tag "error" and leaves the store as it was.

#include <cstdint>
#include <string>

#include "tools/core/tool_result.h"
#include "tools/web/reminder_store.h"

bool SplitReminderArgs(const std::string& args, std::string& schedule, std::string& message);
bool ParseReminderUnit(const std::string& word, int64_t& seconds);
bool ParseReminderAbsoluteTime(const std::string& text, int64_t& epoch);
bool ParseReminderSchedule(const std::string& schedule, int64_t now, int64_t& due, std::string& error);
std::string PreviewReminderMessage(const std::string& message);

ToolResult RunReminderCreateTool(ReminderStore& store, const std::string& args);
ToolResult RunReminderListTool(ReminderStore& store);
ToolResult RunReminderCancelTool(ReminderStore& store, const std::string& args);
