/*
 * Turns the records that tool workers report into cards. For commands, web fetches, Python runs
 * and Python sessions, a shared body builder copies echo, chips, output and error, and two public
 * functions finish the card: one for a call of the loop, adding the call's raw text, the other for
 * a result outside a turn. Grep arrives as a ready card, so it is copied and only its identity
 * fields are replaced, while wait has the loop form alone. Icons and titles come from the tool
 * registry or, failing that, from the default card look, except where the outside form fixes its
 * own. Nothing is kept between calls.
 */
#include "agent/worker_result_cards.h"

#include <cstdio>

#include "agent/agent_loop.h"
#include "agent/python_result_notices.h"
#include "agent/tool_call_preview.h"
#include "app/glyphs.h"
#include "tools/core/tool_card_look.h"
#include "tools/core/tool_registry.h"

namespace {

std::string Elapsed(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, seconds < 10 ? "%.2fs" : "%.1fs", seconds);
    return text;
}

// The outcome is the first chip and the time the second, and CommandStatusChips relies on that
// order when it replaces the front. Cancelled wins over timed out, and the exit code appears only
// when neither is set: a clean run of 1.25 s gives "exit 0", "1.25s".
std::vector<std::string> RunChips(bool cancelled, bool timedOut, int exitCode, double elapsed) {
    std::vector<std::string> chips;
    if (cancelled)
        chips.push_back("cancelled");
    else if (timedOut)
        chips.push_back("timed out");
    else
        chips.push_back("exit " + std::to_string(exitCode));
    chips.push_back(Elapsed(elapsed));
    return chips;
}

// Leaves icon, title and raw call text unset; the loop form and the outside form each add their
// own.
ToolRunResult CommandCardBody(const CmdResult& result) {
    ToolRunResult card;
    card.toolName = "powershell";
    card.commandEcho = result.command;
    card.chips = CommandStatusChips(result);
    card.body = result.stdoutText;
    card.error = result.stderrText;
    card.detail = "powershell";
    card.presentedFiles = result.presentedFiles;
    return card;
}

// An empty path means there is no saved file to offer, so no entry is added. `fallback` names a
// file whose record carries no name.
void AddWebFile(std::vector<PresentedFile>& files, const std::string& name, const char* fallback,
                const char* language, const std::string& path, uint64_t bytes, int32_t lines) {
    if (path.empty()) return;
    PresentedFile file;
    file.displayName = name.empty() ? fallback : name;
    file.language = language;
    file.diskPath = path;
    file.sizeBytes = bytes;
    file.lineCount = lines;
    files.push_back(std::move(file));
}

// The extracted text is listed before the raw page; either may be absent, and the card then has
// one file or none.
ToolRunResult WebCardBody(const WebFetchResult& result) {
    ToolRunResult card;
    card.toolName = "web_fetch_url";
    card.commandEcho = result.commandEcho;
    card.chips = result.chips;
    card.body = result.body;
    card.error = result.error;
    card.detail = result.detail;
    AddWebFile(card.presentedFiles, result.textName, "webpage_text.md", "markdown", result.textPath,
               result.textBytes, result.textLines);
    AddWebFile(card.presentedFiles, result.rawName, "webpage_raw.html",
               result.rawLanguage.empty() ? "html" : result.rawLanguage.c_str(), result.rawPath,
               result.rawBytes, result.rawLines);
    return card;
}

// The Python runner's card for `name`, without its icon and title.
ToolRunResult PythonCardBody(const std::string& name, const PythonRunResult& record) {
    ToolRunResult card;
    card.toolName = name;
    card.commandEcho = record.commandEcho.empty() ? name : record.commandEcho;
    card.chips = PythonStatusChips(record);
    card.body = record.stdoutText;
    card.error = record.stderrText;
    // Script runs and package installs print free text, so they carry no detail; output of the
    // other runner tools is marked as JSON.
    card.detail = name == "python_run_script" || name == "python_install_package" ? "" : "json";
    card.presentedFiles = record.presentedFiles;
    return card;
}

// Decides whether a script's card may be titled after the files it made. The card must already be
// filled by PythonCardBody: its error is the script's stderr, so a script that exits with 0 but
// prints a warning there keeps the ordinary title.
bool ScriptArtifactsApply(const std::string& name, const PythonRunResult& record, const ToolRunResult& card) {
    return name == "python_run_script" && record.exitCode == 0 && !record.cancelled && !record.timedOut &&
           !card.presentedFiles.empty() && card.error.empty();
}

// The pair is icon, then title. An empty title means no better title was found, and the card keeps
// both of its own; otherwise both are replaced together.
void ApplyTitle(ToolRunResult& card, const std::pair<std::string, std::string>& title) {
    if (title.second.empty()) return;
    card.icon = title.first;
    card.title = title.second;
}

// The record writes its own body, error and chips into the card; only the name and the echo are
// set here.
ToolRunResult PySessionCardBody(const PySessionResult& record) {
    ToolRunResult card;
    card.toolName = "py";
    card.commandEcho = record.label.empty() ? "/py" : record.label;
    record.Summarize(card.body, card.error, card.chips);
    return card;
}

}  // namespace

// A command that never started keeps its time chip, for example "not run", "0.00s". The cleaned
// helpers are looked at only when background processes were stopped, so that flag alone adds no
// chip.
std::vector<std::string> CommandStatusChips(const CmdResult& result) {
    std::vector<std::string> chips =
        RunChips(result.cancelled, result.timedOut, result.exitCode, result.durationS);
    // Nothing ran, so there is no exit code to show.
    if (result.notStarted && !chips.empty()) chips.front() = "not run";
    if (result.truncated) chips.push_back("truncated");
    if (result.backgroundStopped)
        chips.push_back(result.buildHelpersCleaned ? "build helpers cleaned" : "background stopped");
    return chips;
}

std::vector<std::string> PythonStatusChips(const PythonRunResult& result) {
    std::vector<std::string> chips =
        RunChips(result.cancelled, result.timedOut, result.exitCode, result.durationSeconds);
    if (!result.interpreter.empty()) chips.push_back(result.interpreter);
    if (result.truncated) chips.push_back("truncated");
    return chips;
}

// Works by elimination: the four names refused first have handlers of their own, and any other
// async registry entry counts as a runner tool. A new async tool that runs elsewhere must be added
// to that list. An unregistered name gives false.
bool IsPythonRunnerTool(const std::string& name) {
    if (name == "grep" || name == "powershell" || name == "web_fetch_url" || name == "py") return false;
    const ToolSpec* spec = ToolRegistry::Instance().Find(name);
    return spec && spec->policy.async;
}

// "30 build is running" gives 30 and "build is running". The number has to end at a blank or at
// the end of the text, so "30s", "+30" and "-30" are refused, as are "10" and "601" by the range.
// Leading zeros are harmless: "0030" is 30.
bool ParseWaitArgs(const std::string& args, int& seconds, std::string& reason) {
    seconds = 0;
    reason.clear();
    static const char* kBlank = " \t\r\n";
    const size_t start = args.find_first_not_of(kBlank);
    if (start == std::string::npos) return false;
    size_t end = args.find_first_of(kBlank, start);
    if (end == std::string::npos) end = args.size();
    long value = 0;
    for (size_t i = start; i < end; ++i) {
        if (args[i] < '0' || args[i] > '9') return false;
        value = value * 10 + (args[i] - '0');
        if (value > 100000) return false;  // refused before it can overflow
    }
    if (value < kWaitMinSeconds || value > kWaitMaxSeconds) return false;
    // The reason is optional and trimmed at both ends, while blanks between its words stay. When
    // only blanks follow the number, it remains empty.
    const size_t first = args.find_first_not_of(kBlank, end);
    if (first != std::string::npos) {
        const size_t last = args.find_last_not_of(kBlank);
        reason = args.substr(first, last - first + 1);
    }
    seconds = static_cast<int>(value);
    return true;
}

// An unknown tool and a registered one without an icon both fall back to the default look.
std::string LoopCardIcon(const std::string& name) {
    const ToolSpec* spec = ToolRegistry::Instance().Find(name);
    return spec && !spec->icon.empty() ? spec->icon : ToolCardLookFor(name).icon;
}

std::string LoopCardTitle(const ToolInvocation& call) {
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    if (spec && !spec->displayName.empty()) return spec->displayName;
    return ToolCardLookFor(call.name).title;
}

// Only the fields that identify the call are filled in; body, error and chips are left for the
// caller.
ToolRunResult MakeWaitToolResult(const ToolInvocation& call) {
    ToolRunResult result;
    result.toolName = "wait";
    result.rawCallText = call.rawText;
    result.icon = LoopCardIcon(call.name);
    result.title = LoopCardTitle(call);
    result.commandEcho = FormatToolCallPreview(call);
    return result;
}

ToolRunResult MakeCommandCard(const ToolInvocation& call, const CmdResult& result) {
    ToolRunResult card = CommandCardBody(result);
    card.rawCallText = call.rawText;
    card.icon = LoopCardIcon(call.name);
    card.title = LoopCardTitle(call);
    return card;
}

ToolRunResult BuildCommandCard(const CmdResult& result) {
    ToolRunResult card = CommandCardBody(result);
    card.icon = GLYPH_GEAR;
    card.title = "PowerShell";
    return card;
}

// Body, chips and the rest come over with the copy; the assignments below tie the card to the
// call.
ToolRunResult MakeGrepLoopCard(const ToolInvocation& call, const ToolRunResult& grep) {
    ToolRunResult card = grep;
    card.toolName = "grep";
    card.rawCallText = call.rawText;
    card.icon = LoopCardIcon(call.name);
    card.title = LoopCardTitle(call);
    return card;
}

ToolRunResult BuildGrepCard(const ToolRunResult& grep) {
    ToolRunResult card = grep;
    card.toolName = "grep";
    // Outside a turn no call is answered, so any call text that came with the copy is dropped.
    card.rawCallText.clear();
    card.icon = GLYPH_MAGNIFIER;
    card.title = "Grep";
    return card;
}

// Icon and title are looked up under the fixed tool name, not under call.name. When the record has
// no echo it is rebuilt from the call's arguments; the outside form has no call to rebuild it from
// and leaves the echo empty.
ToolRunResult MakeWebFetchArtifacts(const ToolInvocation& call, const WebFetchResult& result) {
    ToolRunResult card = WebCardBody(result);
    card.rawCallText = call.rawText;
    card.icon = LoopCardIcon("web_fetch_url");
    const ToolSpec* spec = ToolRegistry::Instance().Find("web_fetch_url");
    card.title =
        spec && !spec->displayName.empty() ? spec->displayName : ToolCardLookFor("web_fetch_url").title;
    if (card.commandEcho.empty()) card.commandEcho = "/web_fetch_url " + call.args;
    return card;
}

ToolRunResult BuildWebFetchResult(const WebFetchResult& result) {
    ToolRunResult card = WebCardBody(result);
    card.icon = GLYPH_GLOBE;
    card.title = "Web Page Inspect";
    return card;
}

ToolRunResult MakePythonLoopCard(const ToolInvocation& call, const PythonRunResult& record) {
    ToolRunResult card = PythonCardBody(call.name, record);
    card.rawCallText = call.rawText;
    card.icon = LoopCardIcon(call.name);
    card.title = LoopCardTitle(call);
    // The title is settled before the missing-package step, which receives the finished card along
    // with the record.
    if (ScriptArtifactsApply(call.name, record, card))
        ApplyTitle(card, ArtifactCardTitle(card.presentedFiles));
    BuildMissingPackageCard(card, record);
    return card;
}

// The name is the record's tool, else its runner, and "python_health" when the registry knows
// neither. In that last case `spec` stays null, so icon and title come from the default look even
// if "python_health" is itself registered.
ToolRunResult BuildPythonRunCard(const PythonRunResult& record) {
    std::string name = !record.toolName.empty() ? record.toolName : record.runner;
    const ToolSpec* spec = ToolRegistry::Instance().Find(name);
    if (!spec) name = "python_health";
    ToolRunResult card = PythonCardBody(name, record);
    const ToolCardLook look = ToolCardLookFor(name);
    card.icon = spec && !spec->icon.empty() ? spec->icon : look.icon;
    card.title = spec && !spec->displayName.empty() ? spec->displayName : look.title;
    if (ScriptArtifactsApply(name, record, card))
        ApplyTitle(card, ArtifactCardTitleForResults(card.presentedFiles));
    BuildMissingPackageNotice(card, record);
    // For a successful PDF extraction the first file is read back and shown in place of the
    // runner's output. There are three outcomes: the text loads and becomes the body, it exceeds
    // the inline limit and a note with its size stands in, or it cannot be loaded for another
    // reason and the card stays as it was.
    if (name == "pdf_extract_text" && record.exitCode == 0 && !card.presentedFiles.empty()) {
        std::string markdown;
        uint64_t size = 0;
        if (LoadExtractedTextArtifact(card.presentedFiles.front().diskPath, markdown, size)) {
            card.body = std::move(markdown);
            card.error.clear();
            card.detail = "markdown";
        } else if (size > kExtractedTextInlineBytes) {
            // Reached only through the size that the failed load reported; the initial 0 keeps
            // other failures out of this branch.
            card.body =
                "PDF text was extracted successfully, but the extracted Markdown is too large to show "
                "inline.\n\nExtracted Markdown size: " +
                std::to_string(size) +
                " bytes\nInline display limit: " + std::to_string(kExtractedTextInlineBytes) +
                " bytes\n\nUse the file chip above to save or open the extracted Markdown.";
            card.error.clear();
            card.detail.clear();
        }
    }
    return card;
}

// Uses the registry's look for "py" whatever name the call carries; the outside form below has a
// fixed icon and title.
ToolRunResult MakePySessionLoopCard(const ToolInvocation& call, const PySessionResult& record) {
    ToolRunResult card = PySessionCardBody(record);
    card.rawCallText = call.rawText;
    card.icon = LoopCardIcon("py");
    const ToolSpec* spec = ToolRegistry::Instance().Find("py");
    card.title = spec && !spec->displayName.empty() ? spec->displayName : ToolCardLookFor("py").title;
    return card;
}

ToolRunResult BuildPySessionCard(const PySessionResult& record) {
    ToolRunResult card = PySessionCardBody(record);
    card.icon = GLYPH_SNAKE;
    card.title = "Python Session";
    return card;
}
