// The web tools built so far: the reminder tools over the process-wide store.

#include "tools/web/web_tools.h"

#include "app/glyphs.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"
#include "tools/web/reminder_store.h"
#include "tools/web/reminder_tools.h"

namespace {

const char* const kReminderIcon = GLYPH_ALARM_CLOCK;

std::string FirstLine(const std::string& text) {
    const std::string trimmed = TrimToolCallText(text);
    return trimmed.substr(0, trimmed.find_first_of("\r\n"));
}

}  // namespace

DispatchOutcome ExecuteReminderCreateTool(const ToolInvocation& call, const ToolContext&,
                                          const DispatchDeps&) {
    return CompletedToolOutcome(call, kReminderIcon, "Reminder", "/reminder_create " + FirstLine(call.args),
                                RunReminderCreateTool(ReminderStore::Instance(), call.args));
}

bool ValidateReminderCreateArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(
        args, error,
        "reminder_create requires '<schedule>\\n<message>' or '<schedule> | <message>'. "
        "Schedule examples: 'in 2 hours' or 'at 2026-08-07 09:30'");
}

DispatchOutcome ExecuteReminderListTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return CompletedToolOutcome(call, kReminderIcon, "Reminders", "reminder_list",
                                RunReminderListTool(ReminderStore::Instance()));
}

bool ValidateReminderListArgs(const std::string& args, std::string& error) {
    if (TrimToolCallText(args).empty()) return true;
    error = "reminder_list does not accept args";
    return false;
}

DispatchOutcome ExecuteReminderCancelTool(const ToolInvocation& call, const ToolContext&,
                                          const DispatchDeps&) {
    return CompletedToolOutcome(call, kReminderIcon, "Reminder",
                                "/reminder_cancel " + TrimToolCallText(call.args),
                                RunReminderCancelTool(ReminderStore::Instance(), call.args));
}

bool ValidateReminderCancelArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "reminder_cancel requires a reminder ID such as rem_123456789_1");
}
