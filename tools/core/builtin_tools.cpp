// The tools the registry holds, in registration order.

#include <filesystem>
#include <system_error>

#include "app/glyphs.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_registry.h"
#include "tools/web/reminder_tools.h"

namespace {

const char* const kReminderIcon = GLYPH_ALARM_CLOCK;
const char* const kFileIcon = GLYPH_WASTEBASKET;

std::string FirstLine(const std::string& text) {
    // Trimming comes first so that leading blank lines do not make the first line empty. Text
    // without a line break comes back whole, because substr accepts npos as its length.
    const std::string trimmed = TrimToolCallText(text);
    return trimmed.substr(0, trimmed.find_first_of("\r\n"));
}

// Completed means that the tool ran to its end, not that it succeeded: a refusal by the tool body
// arrives here too and shows only in the error text and tags copied into the result.
DispatchOutcome Completed(const ToolInvocation& call, const char* icon, const std::string& title,
                          const std::string& echo, const ToolResult& body) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Completed;
    outcome.result = MakeToolRunResultFrom(call, icon, title, echo, body.tags, body.output, body.error, body.detail);
    return outcome;
}

// Tests only that something besides blanks was given, and writes `error` only when it returns
// false. What the text means is left to the executors.
bool RequireArgs(const std::string& args, std::string& error, const char* message) {
    if (!TrimToolCallText(args).empty()) return true;
    error = message;
    return false;
}

// Removes one file or empty folder inside the write roots of the context.
ToolResult RunDeleteTool(const std::string& args, const ToolContext& context) {
    ToolResult result;
    const std::string target = ResolvePath(args, context.working_dir);
    // Fills the shared result and returns a copy of it, so each check below can end the function
    // in one statement. All refusals come before the single call that changes the disk.
    auto fail = [&](const std::string& chip, const std::string& text) {
        result.tags = {chip};
        result.error = text;
        return result;
    };
    if (target.empty()) return fail("error", "delete could not resolve the path: " + TrimToolCallText(args));
    // One root that holds the target is enough. The project and skills folders may be unset, hence
    // their tests for empty.
    bool inside = IsPathWithin(target, context.working_dir) ||
                  (!context.project_root.empty() && IsPathWithin(target, context.project_root)) ||
                  (!context.skills_folder.empty() && IsPathWithin(target, context.skills_folder));
    for (const std::string& root : context.granted_write_roots) inside = inside || IsPathWithin(target, root);
    if (!inside) return fail("blocked", "delete is limited to this chat's writable folders: " + target);
    // A root can lie inside another one, for example a project folder below the working folder,
    // and would then pass the test above. The root also goes through ResolvePath, so that both
    // sides are compared in the same form.
    for (const std::string& root : {context.working_dir, context.project_root, context.skills_folder}) {
        if (!root.empty() && ResolvePath(root, "/") == target)
            return fail("blocked", "delete does not remove a write root itself: " + target);
    }
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::u8path(target);
    // symlink_status looks at a link itself and not at what it points to, so a link to a folder is
    // not tested for emptiness and remove takes away only the link. A dangling link still counts
    // as found.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status)) return fail("error", "Not found: " + target);
    if (std::filesystem::is_directory(status) && !std::filesystem::is_empty(path, ec))
        return fail("error", "Directory is not empty: " + target);
    // remove is not recursive, so a file that appears in the folder after the emptiness test makes
    // it fail instead of being lost. It returns false with no error code when the target has
    // vanished meanwhile, and the message then carries no system text.
    if (!std::filesystem::remove(path, ec) || ec)
        return fail("error", "Could not delete " + target + (ec ? ": " + ec.message() : std::string()));
    result.tags = {"deleted"};
    result.output = "Deleted " + target;
    return result;
}

}  // namespace

std::vector<ToolSpec> ToolRegistry::BuildToolSpecs() {
    std::vector<ToolSpec> specs;
    // Appends one row; the order of the calls below is therefore the order of the returned list.
    // The arguments are taken by value and moved into the row, so a policy variable can be passed
    // to several calls and changed without touching rows already added.
    auto add = [&](std::string name, std::string description, std::string parameters, ToolPolicy policy,
                   bool batchSafe, decltype(ToolSpec::validator) validator, decltype(ToolSpec::executor) executor) {
        ToolSpec spec;
        spec.name = std::move(name);
        spec.description = std::move(description);
        spec.parameters = std::move(parameters);
        spec.policy = std::move(policy);
        spec.batch_safe = batchSafe;
        spec.validator = std::move(validator);
        spec.executor = std::move(executor);
        specs.push_back(std::move(spec));
    };
    ToolPolicy pwdPolicy = ToolPolicy::ReadOnly("Read-only cwd inspection.", false, false);
    add("pwd", "Print the current working directory of this chat's tools.",
        "{\"type\":\"object\",\"properties\":{}}", pwdPolicy, true,
        [](const std::string& args, std::string& error) {
            // Blank text counts as no arguments.
            if (TrimToolCallText(args).empty()) return true;
            error = "pwd does not accept args";
            return false;
        },
        [](const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
            ToolResult body;
            body.tags = {"ok"};
            // The answer comes from the context of the chat, not from the current directory of the
            // process.
            body.output = context.working_dir;
            return Completed(call, GLYPH_FOLDER, "Working directory", "pwd", body);
        });

    ToolPolicy deletePolicy = ToolPolicy::ControlledWrite("Removes one file or empty directory; requires approval.");
    // The preset is filled in first and then overridden, so these assignments have to stay after
    // the ControlledWrite call.
    deletePolicy.kind = ToolPolicyKind::ApprovalCard;
    deletePolicy.level_b = 1;
    deletePolicy.background_worker = false;  // runs on the caller's thread in this build
    add("delete", "Delete one file or empty directory inside the writable folders of this chat. Requires approval.",
        "{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\",\"description\":\"the file or empty "
        "directory to delete\"}},\"required\":[\"path\"]}",
        deletePolicy, false,
        [](const std::string& args, std::string& error) { return RequireArgs(args, error, "delete requires a path"); },
        [](const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
            // The validator has no context and can only ask for some text; the path itself is
            // checked in RunDeleteTool, once the folders are known.
            return Completed(call, kFileIcon, "Delete", "delete " + TrimToolCallText(call.args),
                             RunDeleteTool(call.args, context));
        });

    // Shared by reminder_create and reminder_cancel, which both change the store; each row gets
    // its own copy.
    ToolPolicy reminderWrite;
    reminderWrite.kind = ToolPolicyKind::ControlledWrite;
    reminderWrite.mutates = true;
    reminderWrite.note = "Writes the in-app reminder store.";
    // The four backslashes in the parameters become two in the JSON text and one after JSON
    // decoding, so the description shows a visible \n between schedule and message instead of a
    // line break.
    add("reminder_create",
        "Create a REAL persistent in-app reminder. First line: the schedule ('in <number> "
        "<seconds|minutes|hours|days>' or 'at YYYY-MM-DD HH:MM' local 24-hour time); following line(s): the message.",
        "{\"type\":\"object\",\"properties\":{\"args\":{\"type\":\"string\",\"description\":\"'<schedule>\\\\n"
        "<message>'\"}},\"required\":[\"args\"]}",
        reminderWrite, false,
        [](const std::string& args, std::string& error) {
            return RequireArgs(args, error,
                               "reminder_create requires '<schedule>\\n<message>' or '<schedule> | <message>'. "
                               "Schedule examples: 'in 2 hours' or 'at 2026-08-07 09:30'");
        },
        [](const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
            // Only the first line is echoed: "in 2 hours" followed by a message line shows as
            // "/reminder_create in 2 hours". The tool itself receives the whole text.
            return Completed(call, kReminderIcon, "Reminder", "/reminder_create " + FirstLine(call.args),
                             RunReminderCreateTool(ReminderStore::Instance(), call.args));
        });

    ToolPolicy reminderRead = ToolPolicy::ReadOnly("Lists the in-app reminders.", false, false);
    add("reminder_list", "List pending in-app reminders with their IDs and due times.",
        "{\"type\":\"object\",\"properties\":{}}", reminderRead, true,
        [](const std::string& args, std::string& error) {
            if (TrimToolCallText(args).empty()) return true;
            error = "reminder_list does not accept args";
            return false;
        },
        [](const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
            // The store is looked up when the tool runs, not while the list is built, and the
            // lambdas capture nothing, so the rows do not depend on anything local to this
            // function.
            return Completed(call, kReminderIcon, "Reminders", "reminder_list",
                             RunReminderListTool(ReminderStore::Instance()));
        });

    add("reminder_cancel", "Cancel one in-app reminder by the ID that reminder_create or reminder_list returned.",
        "{\"type\":\"object\",\"properties\":{\"args\":{\"type\":\"string\",\"description\":\"one reminder "
        "ID\"}},\"required\":[\"args\"]}",
        reminderWrite, false,
        [](const std::string& args, std::string& error) {
            return RequireArgs(args, error, "reminder_cancel requires a reminder ID such as rem_123456789_1");
        },
        [](const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
            return Completed(call, kReminderIcon, "Reminder", "/reminder_cancel " + TrimToolCallText(call.args),
                             RunReminderCancelTool(ReminderStore::Instance(), call.args));
        });
    return specs;
}
