/*
 * Decides whether a tool call must stop for the user and builds the card that asks.
 * BuildFolderAccessRequest covers file changes that fall outside the chat's writable folders,
 * while BuildApprovalRequest covers the action itself and weighs the chat's trust against signs of
 * destructive work in shell commands, Python code and scripts. Both reset the request they are
 * given, and a false return means that no card of that kind is needed. The preview and the
 * destructive check resolve a script in the same way, so the text shown and the code judged
 * concern the same path. The last two functions turn a refusal into a tool result and a result
 * into a display block.
 */
#include "agent/approval_request.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "agent/tool_call_preview.h"
#include "app/app_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "app/startup_tables.h"
#include "platform/regular_file_read.h"
#include "tools/core/command_policy.h"
#include "tools/core/resolve_path.h"
#include "tools/core/run_script_args.h"
#include "tools/core/run_script_resolution.h"
#include "tools/core/tool_card_look.h"
#include "tools/core/tool_registry.h"

namespace {

// GUI thread, like the cards.
std::optional<uid_t> g_installCardUserId;

// The override, when set, replaces the effective user id of the process; in this file it only
// decides whether the install card carries the note about root.
uid_t InstallCardUserId() {
    return g_installCardUserId ? *g_installCardUserId : ::geteuid();
}

// Falls back from the registry's display name to the raw tool name, then to "Tool", so that the
// card's chip and heading are never blank.
std::string ToolTitle(const ToolInvocation& call) {
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    if (spec && !spec->displayName.empty()) return spec->displayName;
    return call.name.empty() ? "Tool" : call.name;
}

// Counts lines as a reader sees them: "a\nb" and "a\nb\n" are both 2, because a final newline ends
// a line and does not open another. Empty text is 0 and a single newline is 1.
size_t CountBodyLines(const std::string& text) {
    if (text.empty()) return 0;
    size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return text.back() == '\n' ? lines : lines + 1;
}

// Describes the whole body, not the shortened preview, so the reader can tell when BodyPreview has
// cut something off.
std::string SizeLines(const std::string& body) {
    return "Bytes: " + std::to_string(body.size()) + "\nLines: " + std::to_string(CountBodyLines(body)) +
           "\n\n";
}

// An empty body gets a visible placeholder, so that the card does not end in blank space that
// could pass for a display fault.
std::string BodyPreview(const std::string& body, const char* empty) {
    return body.empty() ? std::string(empty) : TruncatePreview(body, kApprovalPreviewBytes);
}

// Fixed text for the tools that have their own wording; any other tool that needs a card gets the
// general sentence at the end. PowerShell reasons are built in BuildApprovalRequest instead.
std::string ApprovalReason(const std::string& tool) {
    if (tool == "delete")
        return "This tool can permanently remove a file or empty directory. The action cannot be undone.";
    if (tool == "python_create_script")
        return "Creates a reviewable Python script in this chat's Scripts folder. Review the source before "
               "approving.";
    if (tool == "python_install_package")
        return "This installs one Python package from PyPI into the user's Python user-site using pip. It "
               "changes "
               "the local Python environment and uses the network, so it requires approval -- and every "
               "install "
               "renders its own card showing the exact package name, even when one-approval mode is on.";
    if (tool == "write_powershell_script")
        return "Creates or replaces a PowerShell .ps1 script. The script is written but not executed; review "
               "the "
               "source before approving.";
    if (tool == "python_run_script")
        return "Runs the Python script named below with full local file and network access; stored service "
               "keys reach it as environment variables. Check that this is the file you expect.";
    if (tool == "py")
        return "Executes arbitrary Python code in this conversation's persistent session. The code below "
               "runs "
               "immediately on approval, with full local file and network access (no API keys are injected). "
               "One-approval mode covers later py calls in this chat.";
    return "This tool performs a destructive or irreversible action.";
}

// What the Python runner will start for an install, as it chooses it: the
// interpreter setting for every row, else Debian's python3 first and PATH's
// python and python3 when that cannot start.
std::string PipInstallCommandLines(const std::string& package) {
    // The programs come in the order they would be tried. The first is shown in the command line,
    // and an empty list falls back to "python3" so that the line always names a program.
    const std::vector<PythonProgram> programs = ChoosePythonPrograms(ReadPythonInterpreterSetting());
    const std::string first = programs.empty() ? std::string("python3") : programs.front().program;
    std::string lines = "Command: " + first +
                        " -X utf8 -B -m pip install --user --disable-pip-version-check " + package + "\n";
    // Collects the remaining programs once each, in order, because the list may name the same
    // program in several rows. For python3, python, python3 the card offers only python as the
    // alternative.
    std::vector<std::string> others;
    for (const PythonProgram& program : programs)
        if (program.program != first &&
            std::find(others.begin(), others.end(), program.program) == others.end())
            others.push_back(program.program);
    if (!others.empty()) {
        lines += "If it cannot be started: ";
        for (size_t i = 0; i < others.size(); ++i) lines += (i == 0 ? "" : ", then ") + others[i];
        lines += ", with the same arguments.\n";
    }
    // User id 0 changes what the same pip command does, so the card says so before the user
    // agrees.
    if (InstallCardUserId() == 0)
        lines +=
            "Corvantis is running as root, so pip runs as root and installs into root's own "
            "site-packages.\n";
    return lines;
}

// The resolution the python_run_script job makes, so that the card names
// the file that will run.
struct RunScriptTarget {
    // When this is false, path must not be relied on and error tells why; reference and argLines
    // are filled either way, since they come from the call's text alone.
    bool resolved = false;
    std::string reference;
    std::vector<std::string> argLines;
    std::string path;
    std::string error;
};

// Splits the call into a script reference and its argument lines, then looks the reference up from
// the working folder, the project and the context's script lookups. The display name is required
// by the lookup but not kept, as the card shows the full path.
RunScriptTarget ResolveRunScriptTarget(const ToolInvocation& call, const ToolContext& context) {
    RunScriptTarget run;
    SplitArgLines(call.args, run.reference, run.argLines);
    std::string displayName;
    run.resolved =
        ResolvePythonRunScriptArguments(run.reference, context.workingDir, context.projectRoot,
                                        ScriptLaneLookupsOf(context), run.path, displayName, run.error);
    return run;
}

// Python code that cannot be undone: a tree deleted, or a destructive
// command handed to a shell in one of its string literals.
bool FindDestructivePython(const std::string& code, const CommandPlaces& places, std::string& reason,
                           std::string& target) {
    // Plain text search, so a mention in a comment or string counts too; the result is a question
    // to the user, not a refusal. The opening parenthesis is part of the search and is cut from
    // the reason, giving "deletes a folder tree (rmtree)". The target is cleared because the
    // folder is not worked out from the code.
    for (const char* call : {"rmtree(", "removedirs("})
        if (code.find(call) != std::string::npos) {
            reason =
                "deletes a folder tree (" + std::string(call).substr(0, std::string(call).size() - 1) + ")";
            target.clear();
            return true;
        }
    bool shell = false;
    for (const char* call : {"os.system(", "subprocess", "Popen(", "os.popen(", "os.exec", "os.spawn"})
        shell = shell || code.find(call) != std::string::npos;
    // String literals are examined only when the code shows some way to start a process, so that a
    // text which merely mentions a command does not raise a card in ordinary code.
    if (!shell) return false;
    // Each string literal as a command line, and all of them joined (an
    // argument list ["rm", "-rf", path]).
    std::vector<std::string> literals;
    // A light scan for quoted text, not a Python parser. A literal ends at the same kind of quote
    // or at the end of the line, so an unclosed quote cannot swallow the lines below it.
    for (size_t i = 0; i < code.size(); ++i) {
        const char quote = code[i];
        if (quote != '\'' && quote != '"') continue;
        std::string literal;
        size_t p = i + 1;
        for (; p < code.size() && code[p] != quote && code[p] != '\n'; ++p) {
            // The backslash is dropped and the next character taken as it stands, which keeps an
            // escaped quote from ending the literal. The bounds test stops a backslash at the very
            // end from reading past the code.
            if (code[p] == '\\' && p + 1 < code.size()) ++p;
            literal += code[p];
        }
        literals.push_back(literal);
        // Jumps to the closing quote, and the loop's own step moves past it; otherwise that quote
        // would be taken as the start of a new literal.
        i = p;
    }
    std::string joined;
    // Each literal is tried alone first, which catches a whole command in one string. For ["rm",
    // "-rf", "/data"] no single piece says enough, but the joined text "rm -rf /data" does.
    for (const std::string& literal : literals) {
        if (FindDestructiveCommand(literal, places, reason, target)) return true;
        joined += (joined.empty() ? "" : " ") + literal;
    }
    return FindDestructiveCommand(joined, places, reason, target);
}

// The script a python_run_script call will run, judged as `py` code is: the
// chat's trust never covers a script that deletes a tree. One too large to
// read through is not judged, so it asks.
constexpr size_t kJudgedScriptBytes = 1 << 20;

// Fills reason and target when the script needs a warning. A reference that resolves to nothing
// gives false, as there is no file to judge; the preview then tells the user that nothing will
// run.
bool FindDestructiveScript(const ToolInvocation& call, const ToolContext& context, std::string& reason,
                           std::string& target) {
    const RunScriptTarget run = ResolveRunScriptTarget(call, context);
    if (!run.resolved) return false;
    std::string code;
    if (!platform::ReadRegularFile(run.path, code).Ok()) return false;
    // The limit is 1048576 bytes, and a script of exactly that size is still examined. A larger
    // one gets a reason of its own, which is enough for BuildApprovalRequest to treat the call as
    // destructive and ask even in a trusted chat.
    if (code.size() > kJudgedScriptBytes) {
        reason = "runs a script too large to check";
        target = run.path;
        return true;
    }
    return FindDestructivePython(code, CommandPlacesOf(context), reason, target);
}

// Changes only a leading ASCII letter, so text that starts with a digit, a symbol or a multi-byte
// character comes back as it was.
std::string Capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

// Gathers the folders that the command checks measure against: home, working folder, places that
// may be written and places that are protected. Both the PowerShell and the Python checks use it,
// so they judge a path by the same roots.
CommandPlaces CommandPlacesOf(const ToolContext& context) {
    CommandPlaces places;
    const char* home = std::getenv("HOME");
    // Only an absolute HOME is accepted; an unset, empty or relative value leaves places.home as
    // it was constructed.
    if (home && home[0] == '/') places.home = home;
    places.workingDir = context.workingDir;
    // Unset folders are skipped, because an empty root names no place and should not reach the
    // path comparisons.
    for (const std::string* root : {&context.workingDir, &context.projectRoot, &context.skillsFolder})
        if (!root->empty()) places.writeRoots.push_back(*root);
    for (const std::string& root : context.grantedWriteRoots)
        if (!root.empty()) places.writeRoots.push_back(root);
    places.protectedPlaces = context.protectedStoreFiles;
    places.protectedPlaces.insert(places.protectedPlaces.end(), context.protectedStoreFolders.begin(),
                                  context.protectedStoreFolders.end());
    // Added whatever the context lists, so the application's own data folder is protected in every
    // chat.
    places.protectedPlaces.push_back(GetUserDataDir());
    return places;
}

// Shows at most kFoldedCodeLines lines and then says how many were left out. With a limit of 3,
// five lines of code give the first three followed by "+2 more lines".
std::string FoldedCodePreview(const std::string& code) {
    std::string shown;
    size_t lines = 0, at = 0;
    while (at < code.size() && lines < kFoldedCodeLines) {
        size_t end = code.find('\n', at);
        if (end == std::string::npos) end = code.size();
        shown += (lines ? "\n" : "") + code.substr(at, end - at);
        ++lines;
        at = end + 1;
    }
    // After a last line without a newline, at is one past the size, and substr would throw there;
    // the comparison guards against that. A newline that merely ends the last shown line adds
    // nothing to the count.
    const size_t more = at < code.size() ? CountBodyLines(code.substr(at)) : 0;
    if (more) shown += "\n+" + std::to_string(more) + (more == 1 ? " more line" : " more lines");
    return shown;
}

// Keeps the earlier override, so nested scopes work as long as they end in reverse order, which
// ordinary local variables guarantee. The destructor puts back the previous value, including the
// state of having none.
ScopedInstallCardUserId::ScopedInstallCardUserId(uid_t userId) : m_previous(g_installCardUserId) {
    g_installCardUserId = userId;
}

ScopedInstallCardUserId::~ScopedInstallCardUserId() {
    g_installCardUserId = m_previous;
}

// The names here must match those that ExtractFileChangeTarget can read a path from. A tool added
// only to this list would yield no target, and BuildFolderAccessRequest would then never ask for
// its folder.
bool IsNativeFileChangeTool(const ToolInvocation& call) {
    for (const char* name : {"write", "overwrite_file", "write_powershell_script", "edit", "mkdir", "delete"})
        if (call.name == name) return true;
    return false;
}

// Reads the path out of the call's text according to each tool's argument layout: the first line
// for the writing tools, the parsed edit block for edit, the whole trimmed text for mkdir and
// delete. False means an unknown tool or no usable path.
bool ExtractFileChangeTarget(const ToolInvocation& call, std::string& target) {
    target.clear();
    const std::string& name = call.name;
    if (name == "write" || name == "overwrite_file" || name == "write_powershell_script") {
        std::string body;
        SplitFirstLineAndBody(call.args, target, body);
    } else if (name == "edit") {
        std::string oldText, newText;
        // A failed parse may have filled in part of the path, so it is cleared and the call counts
        // as having no target.
        if (!ParseEditBlocks(call.args, target, oldText, newText)) target.clear();
    } else if (name == "mkdir" || name == "delete") {
        target = TrimAgentText(call.args);
    } else {
        return false;
    }
    return !target.empty();
}

// Asks for a folder grant only when a valid file change has a path that resolves outside every
// place the chat may already write to. It does not consider whether the action is destructive,
// which is the business of BuildApprovalRequest.
bool BuildFolderAccessRequest(const ToolInvocation& call, const ToolContext& context,
                              ApprovalRequest& request) {
    request = ApprovalRequest();
    std::string target;
    if (!call.valid || !IsNativeFileChangeTool(call) || context.workingDir.empty() ||
        !ExtractFileChangeTarget(call, target))
        return false;
    std::string resolved;
    // A project path is tried against the project first and against the working folder only if
    // that gives nothing; other paths go straight to the working folder.
    if (!context.projectRoot.empty() && IsProjectPath(target)) {
        resolved = ResolvePath(target, context.projectRoot);
        if (resolved.empty()) resolved = ResolvePath(target, context.workingDir);
    } else {
        resolved = ResolvePath(target, context.workingDir);
    }
    if (resolved.empty()) return false;
    // From here on each test returns false as soon as one permitted root holds the target. The
    // optional roots are checked for emptiness first, while the working folder was already
    // required above.
    if (IsPathWithin(resolved, context.workingDir)) return false;
    if (!context.projectRoot.empty() && IsPathWithin(resolved, context.projectRoot)) return false;
    if (!context.skillsFolder.empty() && IsPathWithin(resolved, context.skillsFolder)) return false;
    for (const std::string& root : context.grantedWriteRoots)
        if (!root.empty() && IsPathWithin(resolved, root)) return false;
    std::string folder = ParentDirectory(resolved);
    if (folder.empty()) return false;
    // For a target directly under the root, such as /data, the parent would be "/", so the grant
    // is narrowed to /data itself.
    if (folder == "/") folder = resolved;  // never offer the whole file system
    request.reason =
        "The requested native file change is outside this chat's current writable workspace, attached "
        "project, "
        "Skills folder, and previously granted folders.";
    request.target = resolved;
    request.grantFolder = folder;
    ToolBlock& card = request.card;
    card.icon = GLYPH_LOCK;
    card.title = "Folder Access Required";
    card.chips = {"pending", "write root"};
    card.commandEcho = FormatToolCallPreview(call);
    // This kind sets the card apart from an ordinary approval, which uses 0.
    card.approvalKind = kFolderAccessApproval;
    card.body =
        "Native editing access is required for this folder.\n\nRequested target: " + resolved +
        "\nFolder to grant: " + folder +
        "\n\nGranting access adds only this exact folder to the current chat's native write roots. The grant "
        "is "
        "not saved to the conversation file and is cleared when Corvantis restarts.\n\nThis folder grant "
        "does "
        "not approve a destructive action. If the requested tool normally requires approval, its regular "
        "review "
        "card appears next. PowerShell is not used as a workaround.\n\nChoose Grant Folder for Chat to "
        "continue, "
        "or Cancel. You can also attach the project from the Project menu for durable project context.";
    return true;
}

// Returns the details shown under the reason and sets target to what the card's heading names.
// Each tool gets the facts that matter for its decision: the full command, the resolved path with
// the source, the package or the arguments.
std::string BuildApprovalPreview(const ToolInvocation& call, const ToolContext& context,
                                 std::string& target) {
    const std::string& name = call.name;
    target.clear();
    if (name == "powershell") {
        target = "PowerShell";
        // The command is shown in full and not passed through BodyPreview, so nothing the user
        // approves is hidden by a cut.
        return "Command:\n" + call.args;
    }
    if (name == "py") {
        const std::string code = TrimAgentText(call.args);
        return "Session working directory: " + context.workingDir + "\n" + SizeLines(code) +
               "Runs in this conversation's persistent Python session; variables persist across py calls. No "
               "API "
               "keys are injected.\n\n" +
               BodyPreview(code, "[empty code]");
    }
    std::string firstLine, body;
    // Done after the powershell and py cases because those treat their whole text as code; for the
    // script-writing tools below, the first line is the path and the rest is the content.
    SplitFirstLineAndBody(call.args, firstLine, body);
    if (name == "write_powershell_script") {
        target = ResolvePreviewTargetPath(firstLine, context);
        return "Target PowerShell script: " + target + "\n" + SizeLines(body) +
               "Creates or replaces a .ps1 file only; it does not execute it. Review the source below before "
               "approving.\n\n" +
               BodyPreview(body, "[empty script body]");
    }
    if (name == "python_create_script") {
        target = ScriptCreateTargetPath(firstLine, context);
        return "Target Python script: " + target + "\n" +
               (context.projectRoot.empty() ? "Output: this chat's Scripts folder\n"
                                            : "Output: active project Workflows folder\n") +
               SizeLines(body) +
               "Creates a reviewable .py script artifact. In a project chat, the script is created in that "
               "project's Workflows folder; otherwise it is created in this chat's Scripts folder. If this "
               "task "
               "needs output, this approval also covers one immediate run of this exact script. Review the "
               "source "
               "below before approving.\n\n" +
               BodyPreview(body, "[empty script body]");
    }
    if (name == "python_install_package") {
        std::string package, error;
        // A name that fails validation is shown as typed, so the card still tells the user what
        // was asked for.
        if (!NormalizePipPackageName(call.args, package, error)) package = TrimAgentText(call.args);
        target = package;
        return "Package: " + package + "\n" + PipInstallCommandLines(package) +
               "\nThis downloads and installs `" + package +
               "` from the Python Package Index into the user's per-user site-packages. It changes the local "
               "Python environment and uses the network. The package name is validated as a simple PyPI name "
               "-- no versions, URLs, requirements files, extras, or pip flags -- and every install renders "
               "this card with the exact name pip will see, even when one-approval mode is on.";
    }
    if (name == "python_run_script") {
        const RunScriptTarget run = ResolveRunScriptTarget(call, context);
        // Without a file there is no path to show, so the heading uses the reference as given and
        // the card carries the lookup error.
        if (!run.resolved) {
            target = run.reference;
            return "Script reference: " + run.reference +
                   "\nIt names no runnable script, so nothing will run: " + run.error;
        }
        target = run.path;
        std::string preview = "Script that will run: " + run.path + "\nScript reference: " + run.reference +
                              "\nWorking folder: " + context.workingDir + "\n";
        if (run.argLines.empty()) return preview + "Arguments: none";
        preview += "Arguments (one argv entry per line):";
        // One argument per line keeps an argument that contains spaces apart from two separate
        // ones.
        for (const std::string& line : run.argLines) preview += "\n  " + line;
        return preview;
    }
    if (name == "delete") {
        target = ResolvePreviewTargetPath(call.args, context);
        return "Target: " + target +
               "\nWarning: this removes the file or empty directory if the tool's safety checks pass.";
    }
    // Other tools have no special preview: the trimmed arguments serve as the target, and the
    // empty return makes the card's body leave the preview part out.
    target = TrimAgentText(call.args);
    return std::string();
}

// Returns true when the user must be asked and fills the request with the reason, preview and
// card. The trusted flag stands for an earlier approval for this chat: it silences ordinary calls,
// but not destructive ones or package installs.
bool BuildApprovalRequest(const ToolInvocation& call, const ToolContext& context, ApprovalRequest& request,
                          bool trusted) {
    request = ApprovalRequest();
    if (!call.valid) return false;
    std::string destructiveReason, destructiveTarget;
    if (call.name == "powershell") {
        const PowerShellClassification verdict =
            ClassifyPowerShellCommand(call.args, CommandPlacesOf(context));
        // A command the policy lets through never asks. One that needs approval asks in an
        // untrusted chat, and in a trusted chat only when it is also destructive.
        if (!verdict.requiresApproval || (trusted && !verdict.destructive)) return false;
        request.reason =
            "This PowerShell command falls outside the automatic read-only inspection profile and must be "
            "reviewed before execution.";
        if (!verdict.reason.empty()) request.reason += " Policy note: " + verdict.reason + ".";
        if (verdict.destructive) {
            destructiveReason = verdict.reason;
            destructiveTarget = verdict.target;
        }
    } else {
        const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
        // Only tools registered with the approval-card policy get past this line; an unknown tool
        // or one with another policy goes on without a card from here.
        if (!spec || spec->policy.kind != ToolPolicyKind::ApprovalCard) return false;
        if (call.name == "py")
            FindDestructivePython(TrimAgentText(call.args), CommandPlacesOf(context), destructiveReason,
                                  destructiveTarget);
        else if (call.name == "python_run_script")
            FindDestructiveScript(call, context, destructiveReason, destructiveTarget);
        // An install always asks (the chat's trust never covers it).
        if (trusted && destructiveReason.empty() && call.name != "python_install_package") return false;
        request.reason = ApprovalReason(call.name);
    }
    // A non-empty reason is the single sign of a destructive call for all tools, so a check that
    // finds something has to supply text.
    request.destructive = !destructiveReason.empty();
    // Must run before the body is put together, because this call also fills request.target, which
    // the heading there uses.
    request.preview = BuildApprovalPreview(call, context, request.target);
    const std::string title = ToolTitle(call);
    ToolBlock& card = request.card;
    card.icon = GLYPH_WARNING;
    card.title = "Approval Required";
    card.chips = {"pending", title};
    card.commandEcho = FormatToolCallPreview(call);
    // The echo is replaced only when the script resolves; otherwise the general preview of the
    // call stays.
    if (call.name == "python_run_script") {
        // Also while the card is folded: the file and the argv that will run.
        const RunScriptTarget run = ResolveRunScriptTarget(call, context);
        if (run.resolved) {
            card.commandEcho = "/python_run_script " + run.path;
            for (const std::string& line : run.argLines) card.commandEcho += "\n" + line;
        }
    }
    // What the card asks, while it is folded too.
    if (request.destructive) {
        card.destructive = true;
        // The target is added in brackets only if the reason does not already contain it. A reason
        // of "deletes a folder tree (rmtree)" with no target gives "Cannot be undone: deletes a
        // folder tree (rmtree)."
        card.notice =
            "Cannot be undone: " + destructiveReason +
            (destructiveTarget.empty() || destructiveReason.find(destructiveTarget) != std::string::npos
                 ? std::string()
                 : " (" + destructiveTarget + ")") +
            ".";
    } else if (call.name == "powershell") {
        // The marker is 14 characters long with its spaces, so the notice starts at the note
        // itself, with its first letter raised. It must stay identical to the text appended to the
        // reason above, or the notice remains empty.
        const size_t note = request.reason.find(" Policy note: ");
        if (note != std::string::npos) card.notice = Capitalized(request.reason.substr(note + 14));
    }
    // The code moves from the echo to the notice, below any warning already there, so a folded
    // card shows the danger first and then the opening lines of the code.
    if (call.name == "py") {
        const std::string code = TrimAgentText(call.args);
        card.commandEcho = "/py";
        card.notice +=
            (card.notice.empty() ? "" : "\n") + (code.empty() ? "[empty code]" : FoldedCodePreview(code));
    }
    card.approvalKind = 0;
    card.body = "Approval required: " + title + (request.target.empty() ? "" : " " + request.target) +
                "\n\nReason: " + request.reason + (request.preview.empty() ? "" : "\n\n" + request.preview) +
                "\n\nApprove options:\n  approve       Allow this chat's tools until Corvantis restarts "
                "(destructive commands still ask).\n"
                "  approve once  Approve only this action.\n  deny          Cancel.\nSlash forms also work.";
    return true;
}

// Builds the result for a call the user refused. It keeps the call's id and raw text so that the
// answer can be matched to its call, and leaves the error field unset: the refusal is told by the
// "denied" chip and the body, with a standard sentence when no text is given.
ToolRunResult MakeDeniedToolResult(const ToolInvocation& call, const std::string& text) {
    ToolRunResult result;
    result.toolName = call.name.empty() ? "tool" : call.name;
    result.rawCallText = call.rawText;
    result.toolCallId = call.toolCallId;
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    const ToolCardLook look = ToolCardLookFor(call.name);
    // The registry's icon and title come first, and the general look for the tool name fills
    // whichever of them is missing.
    result.icon = spec && !spec->icon.empty() ? spec->icon : look.icon;
    result.title = spec && !spec->displayName.empty() ? spec->displayName : look.title;
    result.commandEcho = FormatToolCallPreview(call);
    result.chips = {"denied"};
    result.body = text.empty() ? "Denied by user. Tool was not executed." : text;
    return result;
}

// Copies the display parts of a result and leaves behind the call's id and raw text. The icon is
// chosen last because ToolCardIcon is handed the block itself, which must already hold its chips,
// body and error by then.
ToolBlock ToolBlockFromResult(const ToolRunResult& result) {
    ToolBlock block;
    block.title = result.title.empty() ? ToolCardLookFor(result.toolName).title : result.title;
    block.chips = result.chips;
    block.commandEcho = result.commandEcho;
    block.body = result.body;
    block.error = result.error;
    block.detail = result.detail;
    block.presentedFiles = result.presentedFiles;
    // A success never wears the warning sign; a warning or failure does.
    block.icon = ToolCardIcon(result.toolName, result.icon, block);
    return block;
}
