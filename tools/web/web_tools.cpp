// The web tools: web_fetch_url on the window's fetch worker, the notes tools
// and the reminder tools over the process-wide store.

#include "tools/web/web_tools.h"

#include "app/glyphs.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"
#include "tools/web/notes_tools.h"
#include "tools/web/web_fetch_executor.h"
#include "tools/web/reminder_store.h"
#include "tools/web/reminder_tools.h"

namespace {

const char* const kReminderIcon = GLYPH_ALARM_CLOCK;
const char* const kNotesIcon = GLYPH_LEDGER;
const char* const kProjectNotesIcon = GLYPH_NOTEBOOK;

// The text is trimmed before the cut, so a line break ahead of the first words does not leave the
// echo empty. Without any line break find_first_of gives npos and substr keeps the whole text.
std::string FirstLine(const std::string& text) {
    const std::string trimmed = TrimToolCallText(text);
    return trimmed.substr(0, trimmed.find_first_of("\r\n"));
}

// The notes cards: the fixed tool name and icon (over the registry's), the
// registered title or `title`, and the body's result copied as it is.
DispatchOutcome NotesOutcome(const ToolInvocation& call, const char* toolName, const char* title,
                             const char* icon, const std::string& echo, const ToolResult& body) {
    // The outcome's status stays as MakeCompletedToolOutcome set it, even when body.error is
    // filled. The icon must be assigned after that call to replace the registry's.
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, toolName, title);
    outcome.result.icon = icon;
    outcome.result.commandEcho = echo;
    outcome.result.chips = body.chips;
    outcome.result.body = body.output;
    outcome.result.error = body.error;
    outcome.result.detail = body.detail;
    return outcome;
}

// For tools that take no arguments. Text that trims to nothing counts as none, and `error` is
// written only on refusal.
bool RefuseArgs(const std::string& args, std::string& error, const char* message) {
    if (TrimToolCallText(args).empty()) return true;
    error = message;
    return false;
}

}  // namespace

// The echo gets the first line while the body gets the full args. "in 2 hours\nCall back" echoes
// "/reminder_create in 2 hours"; in the "in 2 hours | Call back" form the message shares the line
// and is echoed too.
DispatchOutcome ExecuteReminderCreateTool(const ToolInvocation& call, const ToolContext&,
                                          const DispatchDeps&) {
    return CompletedToolOutcome(call, kReminderIcon, "Reminder", "/reminder_create " + FirstLine(call.args),
                                RunReminderCreateTool(ReminderStore::Instance(), call.args));
}

// Asks for text of some kind and does not parse the schedule; RunReminderCreateTool receives it as
// written. The doubled backslash puts a visible \n into the message, which so stays on one line.
bool ValidateReminderCreateArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(
        args, error,
        "reminder_create requires '<schedule>\\n<message>' or '<schedule> | <message>'. "
        "Schedule examples: 'in 2 hours' or 'at 2026-08-07 09:30'");
}

// Nothing from call.args reaches the store or the echo, so the card reads the same for every call.
DispatchOutcome ExecuteReminderListTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return CompletedToolOutcome(call, kReminderIcon, "Reminders", "reminder_list",
                                RunReminderListTool(ReminderStore::Instance()));
}

bool ValidateReminderListArgs(const std::string& args, std::string& error) {
    if (TrimToolCallText(args).empty()) return true;
    error = "reminder_list does not accept args";
    return false;
}

// The echo holds the trimmed args in full, not just their first line; the body gets them
// untrimmed.
DispatchOutcome ExecuteReminderCancelTool(const ToolInvocation& call, const ToolContext&,
                                          const DispatchDeps&) {
    return CompletedToolOutcome(call, kReminderIcon, "Reminder",
                                "/reminder_cancel " + TrimToolCallText(call.args),
                                RunReminderCancelTool(ReminderStore::Instance(), call.args));
}

// Presence is the one thing asked for here. Whether the ID names a reminder is not looked up, so
// an unknown one passes this check.
bool ValidateReminderCancelArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "reminder_cancel requires a reminder ID such as rem_123456789_1");
}

// The body takes neither args nor context, so the attached project has no influence on which notes
// are read.
DispatchOutcome ExecuteNotesReadTool(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    return NotesOutcome(call, "notes_read", "Notes", kNotesIcon, "notes_read", RunNotesReadTool());
}

bool ValidateNotesReadArgs(const std::string& args, std::string& error) {
    return RefuseArgs(args, error, "notes_read does not accept args; it returns the full NOTES.md contents");
}

// The echo is built from the first line alone, but the body receives call.args whole, so an entry
// of several lines is not shortened by its card.
DispatchOutcome ExecuteNotesAppendTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps&) {
    return NotesOutcome(call, "notes_append", "Notes", kNotesIcon,
                        FormatFirstLineCommandEcho("notes_append", call.args),
                        RunNotesAppendTool(call.args, context));
}

bool ValidateNotesAppendArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "notes_append requires the entry text in args");
}

// Unlike notes_read, the body needs the context, since the file belongs to the attached project.
DispatchOutcome ExecuteProjectNotesReadTool(const ToolInvocation& call, const ToolContext& context,
                                            const DispatchDeps&) {
    return NotesOutcome(call, "project_notes_read", "Project Notes", kProjectNotesIcon, "project_notes_read",
                        RunProjectNotesReadTool(context));
}

bool ValidateProjectNotesReadArgs(const std::string& args, std::string& error) {
    return RefuseArgs(args, error,
                      "project_notes_read does not accept args; it returns the active project's "
                      "Notes/NOTES.md contents");
}

DispatchOutcome ExecuteProjectNotesAppendTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps&) {
    return NotesOutcome(call, "project_notes_append", "Project Notes", kProjectNotesIcon,
                        FormatFirstLineCommandEcho("project_notes_append", call.args),
                        RunProjectNotesAppendTool(call.args, context));
}

bool ValidateProjectNotesAppendArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "project_notes_append requires the entry text in args");
}

// Builds the card first, then replaces the completed status: Error when no worker could be
// started, Async when one is running. On Async the card has no body yet.
DispatchOutcome ExecuteWebFetchUrlTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "web_fetch_url", "Web Page Inspect");
    ToolRunResult& card = outcome.result;
    card.icon = GLYPH_GLOBE;
    card.commandEcho = "/web_fetch_url";
    // Empty args add nothing, so the echo has no trailing space.
    if (!call.args.empty()) card.commandEcho += " " + call.args;
    card.detail = "markdown";
    // The pointer may be null, so it is tested before Start is called through it.
    if (!deps.webFetch) {
        outcome.status = DispatchStatus::Error;
        card.chips = {"failed"};
        card.error = "Internal error: web_fetch_url executor is not available.";
        return outcome;
    }
    // Start gets the same echo the card shows. A false answer is reported at once, on this card.
    if (!deps.webFetch->Start(call.args, card.commandEcho, context)) {
        outcome.status = DispatchStatus::Error;
        card.chips = {"failed"};
        card.error = "Could not start web_fetch_url worker. Another web fetch may already be running.";
        return outcome;
    }
    outcome.status = DispatchStatus::Async;
    return outcome;
}

// The checks run in order and stop at the first failure, so `error` keeps the message of the rule
// that broke first: empty, then several lines, then the scheme.
bool ValidateWebFetchUrlArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(args, error, "web_fetch_url requires one http:// or https:// URL") ||
        !RequireOneLineArgs(args, error, "web_fetch_url accepts one URL only; no multi-line args"))
        return false;
    // Lower-cases a local copy for the comparison; the args themselves stay as typed, which
    // matters because paths can be case-sensitive.
    std::string url = TrimToolCallText(args);
    for (char& c : url)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) return true;
    error = "web_fetch_url only supports http:// and https:// URLs";
    return false;
}
