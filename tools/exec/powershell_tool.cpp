/*
 * Turns one powershell tool call into either a command started on the window's executor or a card
 * that says why nothing ran. ExecutePowerShellTool fills the card's fields first, then checks in
 * order that an executor is there, that the classification lets the command through, that an idle
 * executor has no start problem, and that Start accepts the command. A refused command gets the
 * classification's reason plus a hint picked from its first word, where registered tools are
 * looked up before the fixed table. No state is kept here between calls.
 */
#include "tools/exec/powershell_tool.h"

#include <initializer_list>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/command_policy.h"
#include "tools/core/tool_dispatch.h"
#include "tools/exec/command_executor.h"

namespace {

const char kPythonHint[] =
    "\n\nHint: PowerShell cannot launch python directly. Use one of:\n"
    "  python_health         - check the python backend (version, exe path, cwd)\n"
    "  python_run_script     - run an existing .py from the conversation Scripts lane,\n"
    "                          a project Workflows lane, or the Skills lane;\n"
    "                          optional argv lines may follow the script line\n"
    "  python_create_script  - save a reviewable new .py before running it (approval-gated)\n"
    "  python_install_package - install a single PyPI package (approval-gated)";

// FirstCommandWord has lowered the word before it is compared with these, and the comparison is
// exact, so the words of a row must be in lower case: `Set-Location` arrives here as
// `set-location`.
struct HintRow {
    std::initializer_list<const char*> words;
    const char* hint;
};

// Searched from the top, and the first row with the word wins. A word that the registry knows as a
// tool other than powershell is answered before this table is reached, so its row serves only
// while no such tool is registered.
const HintRow kHintRows[] = {
    {{"python", "python3", "python.exe", "python3.exe", "py.exe"}, kPythonHint},
    {{"pip", "pip3", "pip.exe", "pip3.exe"},
     "\n\nHint: PowerShell cannot launch pip directly. Use "
     "<name>python_install_package</name><args>PACKAGE_NAME</args>. Each install renders an approval card "
     "showing the exact name pip will see, even when chat-wide trust is enabled."},
    {{"md"},
     "\n\nHint: Use <name>mkdir</name><args>relative/path</args> to create a directory inside the working "
     "directory or active project root. Mutating shell commands may require approval instead of running "
     "directly."},
    {{"rm", "del", "erase", "rmdir", "rd"},
     "\n\nHint: Use <name>delete</name><args>relative/path</args>. Files are removed; non-empty directories "
     "are "
     "refused -- list with ls and delete entries individually if needed. Broader shell automation may "
     "require "
     "approval."},
    {{"cp", "copy", "mv", "move", "ren", "rename"},
     "\n\nHint: To produce a new file with specific content, use <name>write</name>. There is no native "
     "copy/move tool; if you need to duplicate an existing file, read its contents and write them to the new "
     "path. Broader shell automation may require approval."},
    {{"cd", "chdir", "set-location"},
     "\n\nHint: The working directory is per-conversation and tools cannot change it. Pass paths relative to "
     "the current cwd, or absolute paths where the tool's policy permits it."},
    {{"touch", "new-item"},
     "\n\nHint: Use <name>write</name> to create a new file with content, or <name>mkdir</name> to create a "
     "directory."},
    {{"cat", "type", "more", "less", "head", "tail"},
     "\n\nHint: Use <name>read</name> for file contents, or PowerShell's Get-Content (which is on the "
     "read-only allowlist)."},
    {{"dir"}, "\n\nHint: Use <name>ls</name> for a directory listing, or PowerShell's Get-ChildItem."},
    {{"findstr", "rg", "ack"},
     "\n\nHint: Use <name>grep</name> for content search, or PowerShell's Select-String."},
};

}  // namespace

// Empty for a blank command and for one that begins with "|". `  Get-Content a.txt` gives
// `get-content`, and `dir|more` gives `dir`, because the pipe sign ends a word even without a
// blank before it.
std::string FirstCommandWord(const std::string& command) {
    size_t start = command.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    const size_t end = command.find_first_of(" \t\r\n|", start);
    std::string word = command.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Done by hand for A to Z only, so the result does not depend on the locale and the bytes of a
    // UTF-8 character stay as they are.
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return word;
}

std::string PowerShellCommandHint(const std::string& command) {
    const std::string word = FirstCommandWord(command);
    if (word.empty()) return {};
    // The tool's own name skips the lookup; otherwise a refused `powershell ...` would be told to
    // call the very tool that refused it.
    if (word != "powershell") {
        if (const ToolSpec* spec = ToolRegistry::Instance().Find(word)) {
            // The entry's own name is compared as well as the typed word, so a word the registry
            // resolves to the powershell tool falls through to the table instead of getting
            // circular advice.
            if (spec->name != "powershell")
                return "\n\nHint: '" + word + "' is itself a tool. Call it directly with <name>" + word +
                       "</name> and the appropriate <args>, instead of running it through powershell.";
        }
    }
    for (const HintRow& row : kHintRows) {
        for (const char* candidate : row.words)
            if (word == candidate) return row.hint;
    }
    return {};
}

bool ValidatePowerShellArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "powershell requires a command in args");
}

DispatchOutcome ExecutePowerShellTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps) {
    DispatchOutcome outcome;
    // Error is the starting value, and only a successful Start replaces it with Async.
    outcome.status = DispatchStatus::Error;
    ToolRunResult& run = outcome.result;
    run.toolName = "powershell";
    run.rawCallText = call.rawText;
    run.toolCallId = call.toolCallId;
    run.icon = GLYPH_GEAR;
    run.title = "PowerShell";
    // These fields are set before the first check, so a failure card also carries the call's id
    // and the command it was about.
    run.commandEcho = call.args;
    run.detail = "powershell";
    if (!deps.command) {
        return FailedToolCard(std::move(outcome), "PowerShell executor not available in this context.");
    }
    // Either flag leads to a start, and nothing in this function asks for the approval itself. A
    // verdict with neither flag goes to the refusal at the end, the one path that adds a hint.
    const PowerShellClassification verdict = ClassifyPowerShellCommand(call.args);
    if (verdict.autoRun || verdict.requiresApproval) {
        // A busy executor has a PowerShell running: only an idle one asks.
        if (!deps.command->Busy())
            if (std::string missing = PowerShellStartProblem(); !missing.empty())
                return FailedToolCard(std::move(outcome), std::move(missing), "not run");
        if (deps.command->Start(call.args, context)) {
            outcome.status = DispatchStatus::Async;
            return outcome;
        }
        return FailedToolCard(std::move(outcome),
                              "Could not start PowerShell (another command is already running).");
    }
    // The reason and the hint are joined without a separator because a hint brings its own blank
    // line; with no hint the reason stands alone.
    return FailedToolCard(std::move(outcome),
                          "Command rejected by policy: " + verdict.reason + PowerShellCommandHint(call.args),
                          "blocked");
}
