// The web tools: for now the reminder tools over the process-wide store.

#include "tools/web/web_tools.h"

#include "app/glyphs.h"
#include "tools/core/tool_registry.h"
#include "tools/web/reminder_store.h"
#include "tools/web/reminder_tools.h"

namespace {

const char* const kReminderIcon = GLYPH_ALARM_CLOCK;

std::string FirstLine(const std::string& text) {
    const std::string trimmed = TrimToolCallText(text);
    return trimmed.substr(0, trimmed.find_first_of("\r\n"));
}

bool RequireArgs(const std::string& args, std::string& error, const char* message) {
    if (!TrimToolCallText(args).empty()) return true;
    error = message;
    return false;
}

}  // namespace

void RegisterWebTools(ToolRegistry& registry) {
    ToolPolicy reminderWrite;
    reminderWrite.kind = ToolPolicyKind::ControlledWrite;
    reminderWrite.mutates = true;
    reminderWrite.note = "Writes the in-app reminder store.";
    registry.AddTool(
        "reminder_create",
        "Create a REAL persistent in-app reminder. First line: the schedule ('in <number> "
        "<seconds|minutes|hours|days>' or 'at YYYY-MM-DD HH:MM' local 24-hour time); following line(s): "
        "the message.",
        "{\"type\":\"object\",\"properties\":{\"args\":{\"type\":\"string\",\"description\":"
        "\"'<schedule>\\\\n<message>'\"}},\"required\":[\"args\"]}",
        reminderWrite, false,
        [](const std::string& args, std::string& error) {
            return RequireArgs(
                args, error,
                "reminder_create requires '<schedule>\\n<message>' or '<schedule> | <message>'. "
                "Schedule examples: 'in 2 hours' or 'at 2026-08-07 09:30'");
        },
        [](const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
            return CompletedToolOutcome(call, kReminderIcon, "Reminder",
                                        "/reminder_create " + FirstLine(call.args),
                                        RunReminderCreateTool(ReminderStore::Instance(), call.args));
        });

    ToolPolicy reminderRead = ToolPolicy::ReadOnly("Lists the in-app reminders.", false, false);
    registry.AddTool(
        "reminder_list", "List pending in-app reminders with their IDs and due times.",
        "{\"type\":\"object\",\"properties\":{}}", reminderRead, true,
        [](const std::string& args, std::string& error) {
            if (TrimToolCallText(args).empty()) return true;
            error = "reminder_list does not accept args";
            return false;
        },
        [](const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
            return CompletedToolOutcome(call, kReminderIcon, "Reminders", "reminder_list",
                                        RunReminderListTool(ReminderStore::Instance()));
        });

    registry.AddTool(
        "reminder_cancel",
        "Cancel one in-app reminder by the ID that reminder_create or reminder_list returned.",
        "{\"type\":\"object\",\"properties\":{\"args\":{\"type\":\"string\",\"description\":\"one reminder "
        "ID\"}},\"required\":[\"args\"]}",
        reminderWrite, false,
        [](const std::string& args, std::string& error) {
            return RequireArgs(args, error, "reminder_cancel requires a reminder ID such as rem_123456789_1");
        },
        [](const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
            return CompletedToolOutcome(call, kReminderIcon, "Reminder",
                                        "/reminder_cancel " + TrimToolCallText(call.args),
                                        RunReminderCancelTool(ReminderStore::Instance(), call.args));
        });
}
