/*
 * Starts the built-in Python helper tools and the pip install tool on the window's runner, filling
 * the card the user sees on the way. Each helper executor is a thin wrapper that passes its
 * constant row to RunHelper, which prepares the text, builds the echo, checks the path or JSON and
 * then calls Start. The checks must come before Start, because the helper opens its file in
 * another process. A successful start gives the status Async; the other ways out go through
 * FailedToolCard. The install executor follows the same course with its own name check and
 * StartInstall.
 */
#include "tools/catalog/python_helper_executors.h"

#include <string>
#include <vector>

#include "app/app_folders.h"
#include "app/glyphs.h"
#include "tools/core/command_policy.h"
#include "tools/core/resolve_path.h"
#include "tools/core/store_guard.h"
#include "tools/core/tool_dispatch.h"
#include "tools/exec/python_executor.h"
#include "tools/exec/python_helper_dispatch.h"
#include "tools/files/path_repair.h"

namespace {

// What the helper is handed from the model's argument text.
enum class Handed {
    Nothing,            // python_health: the arguments are ignored
    RepairedPath,       // the whole text, repaired as a path
    TrimmedDefinition,  // xlsx_create_workbook: a JSON text, never a path
    FirstLinePath,      // pdf_fill_form: the path line repaired, the fields as written
};

// What the card shows as the command: the bare tool name, a slash command with the handed text, or
// a form built from the first line. ToolName serves the rows whose text is absent or a long JSON,
// which keeps that JSON out of the echo.
enum class Echo { ToolName, Slash, FirstLine };

// Describes one helper as data, so RunHelper needs no branch per tool. The field handed picks both
// the preparation and the checks, and tool doubles as the name passed to Start.
struct HelperRow {
    const char* tool;
    const char* title;
    const char* icon;
    Handed handed;
    Echo echo;
    // Passed to Start beside the call's own timeout; 0 in the rows that state no figure of their
    // own.
    uint32_t fallbackMs;
    const char* helperName;  // what a runner that refuses the start calls the helper
};

const HelperRow kPythonHealth{
    "python_health", "Python Health", GLYPH_SNAKE, Handed::Nothing, Echo::ToolName, 0, "Python"};

// Fixes the handing, the echo and the zero fallback that the one-path helpers share, so a row
// below states only what differs.
#define CV_PATH_HELPER(tool, title, icon, helperName)                       \
    HelperRow {                                                             \
        tool, title, icon, Handed::RepairedPath, Echo::Slash, 0, helperName \
    }

const HelperRow kCsvInspect = CV_PATH_HELPER("csv_inspect", "CSV Inspect", GLYPH_BAR_CHART, "CSV inspect");
const HelperRow kCsvReport = CV_PATH_HELPER("csv_report", "CSV Report", GLYPH_MEMO, "CSV report");
const HelperRow kCsvToXlsx = CV_PATH_HELPER("csv_to_xlsx", "CSV to XLSX", GLYPH_GREEN_BOOK, "CSV to XLSX");
const HelperRow kXlsxInspect =
    CV_PATH_HELPER("xlsx_inspect", "XLSX Inspect", GLYPH_BAR_CHART, "XLSX inspect");
const HelperRow kXlsxReport = CV_PATH_HELPER("xlsx_report", "XLSX Report", GLYPH_GREEN_BOOK, "XLSX report");
const HelperRow kPdfExtractText =
    CV_PATH_HELPER("pdf_extract_text", "PDF Extract Text", GLYPH_PAGE, "PDF text extraction");
const HelperRow kPdfInspectForm =
    CV_PATH_HELPER("pdf_inspect_form", "PDF Inspect Form", GLYPH_PAGE, "PDF form inspector");
const HelperRow kDocxExtractText =
    CV_PATH_HELPER("docx_extract_text", "DOCX Extract Text", GLYPH_PAGE, "DOCX text extraction");
const HelperRow kDocxInspect = CV_PATH_HELPER("docx_inspect", "DOCX Inspect", GLYPH_PAGE, "DOCX inspect");
const HelperRow kZipInspect = CV_PATH_HELPER("zip_inspect", "ZIP Inspect", GLYPH_PACKAGE, "ZIP inspect");
const HelperRow kZipExtract = CV_PATH_HELPER("zip_extract", "ZIP Extract", GLYPH_OUTBOX_TRAY, "ZIP extract");

#undef CV_PATH_HELPER

// The JSON is no path, so SplitHandedText leaves the path empty and the store check has nothing to
// look at; the "@" check is the one that applies to this row.
const HelperRow kXlsxCreateWorkbook{"xlsx_create_workbook",    "Create Workbook", GLYPH_GREEN_BOOK,
                                    Handed::TrimmedDefinition, Echo::ToolName,    kWorkbookHelperFallbackMs,
                                    "XLSX create workbook"};
// The one row that yields both a path and a JSON text, so both checks in RunHelper apply to it.
const HelperRow kPdfFillForm{
    "pdf_fill_form", "PDF Fill Form", GLYPH_PAGE, Handed::FirstLinePath, Echo::FirstLine, 0, "PDF form fill"};

// The sentence of a runner that refuses the start: one Python helper runs at a time.
std::string BusySentence(const HelperRow& row) {
    return std::string("Could not start ") + row.helperName +
           " helper (another Python helper is already running?).";
}

const char kNoRunner[] = "Python runner not available in this context.";

// Turns the model's text into what the helper receives. RunHelper uses the one result for the
// echo, the checks and Start, so the text that was checked is the text that is sent.
std::string HandedText(const HelperRow& row, const std::string& args, const ToolContext& context) {
    switch (row.handed) {
        case Handed::Nothing:
            return std::string();
        case Handed::RepairedPath:
            return RepairPathArgument(args, context);
        case Handed::TrimmedDefinition:
            return TrimToolCallText(args);
        case Handed::FirstLinePath:
            return RepairFirstLinePathArgument(args, context);
    }
    // Reached only with a value outside the enum; the return keeps that path defined.
    return args;
}

std::string EchoFor(const HelperRow& row, const std::string& handed) {
    switch (row.echo) {
        case Echo::ToolName:
            return row.tool;
        case Echo::Slash:
            // With the handed text data.csv the csv_inspect row gives "/csv_inspect data.csv"; an
            // empty text leaves no trailing space.
            return "/" + std::string(row.tool) + (handed.empty() ? "" : " " + handed);
        case Echo::FirstLine:
            return FormatFirstLineCommandEcho(row.tool, handed);
    }
    return row.tool;
}

// What the helper opens by name and what it reads as its JSON text, cut from
// the handed text as the helper dispatch cuts it.
void SplitHandedText(const HelperRow& row, const std::string& handed, std::string& path, std::string& json) {
    // Cleared first because no row is sure to fill both: python_health fills neither, and a
    // caller's old text would otherwise be checked as if it were new.
    path.clear();
    json.clear();
    if (row.handed == Handed::RepairedPath) path = handed;
    if (row.handed == Handed::TrimmedDefinition) json = handed;
    if (row.handed == Handed::FirstLinePath) SplitPdfFillFormArgs(handed, path, json);
}

// Folds "." and ".." by text alone, without asking the file system, and expects an absolute path.
// "/a/./b/../c" collects a and b, drops b at "..", adds c and returns "/a/c"; a ".." at the root
// is dropped, so "/../x" gives "/x".
std::string FoldByText(const std::string& absolute) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that the round after a trailing slash still runs; substr at the very end
    // is legal and gives an empty part. With no slash left, start becomes size + 1 and the loop
    // ends.
    while (start <= absolute.size()) {
        size_t slash = absolute.find('/', start);
        if (slash == std::string::npos) slash = absolute.size();
        const std::string part = absolute.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string folded;
    for (const std::string& part : parts) folded += "/" + part;
    return folded.empty() ? "/" : folded;
}

}  // namespace

// With token "../x.db" and cwd "/home/u/ws" the first form is "/home/u/ws/../x.db" and the second
// "/home/u/x.db". They can name different files when ws is a link, so both are kept. Repeated
// forms are not removed; they only cost another check.
std::vector<std::string> HelperPathForms(const std::string& token, const std::string& cwd) {
    std::vector<std::string> forms;
    if (token.empty() || token.find('\0') != std::string::npos) return forms;
    const std::string joined = token[0] == '/' ? token : cwd + "/" + token;
    forms.push_back(joined);
    forms.push_back(FoldByText(joined));
    // The token goes in unjoined, since a leading "~" or quote would no longer stand at the front
    // once the folder is put before it.
    const std::string read = ResolvePath(token, cwd);
    if (!read.empty()) forms.push_back(read);
    return forms;
}

namespace {

// Runs the shared course of a helper call: card, runner test, "@" test, store test, start. The
// card's fields are set before the first test so that a refusal also carries the title, icon and
// echo.
DispatchOutcome RunHelper(const HelperRow& row, const ToolInvocation& call, const ToolContext& context,
                          const DispatchDeps& deps) {
    DispatchOutcome outcome;
    // Stands until Start accepts the job, so an early return does not report one that never began.
    outcome.status = DispatchStatus::Error;
    // Refers into outcome, so it must not be used once outcome has been moved into FailedToolCard.
    ToolRunResult& run = outcome.result;
    run.toolName = row.tool;
    run.rawCallText = call.rawText;
    run.toolCallId = call.toolCallId;
    run.icon = row.icon;
    run.title = row.title;
    const std::string handed = HandedText(row, call.args, context);
    run.commandEcho = EchoFor(row, handed);
    run.detail = "json";
    if (!deps.python) {
        return FailedToolCard(std::move(outcome), kNoRunner);
    }
    std::string path, json;
    SplitHandedText(row, handed, path, json);
    // "@" is how the runner hands a helper its own argument files: a JSON text
    // from the model that starts with it would have the helper read any file.
    if (TrimToolCallText(json).rfind('@', 0) == 0) {
        return FailedToolCard(
            std::move(outcome),
            std::string(row.tool) +
                " refused: the JSON text must be written out in the call; a text starting with \"@\" "
                "would name a file for the helper to read.",
            "blocked");
    }
    // An empty path, as python_health and the workbook row give, skips the folder lookup and the
    // guard.
    if (!path.empty()) {
        // The helper runs in the working folder, or the shared one without it.
        const std::string cwd =
            !context.workingDir.empty() ? context.workingDir : GetEffectiveSharedWorkspace();
        const StoreGuard guard(context);
        // One protected form is enough to refuse, whichever way the helper would read the name.
        for (const std::string& form : HelperPathForms(path, cwd)) {
            if (!guard.Protects(form)) continue;
            return FailedToolCard(std::move(outcome), StoreGuardRefusal(row.tool), "blocked");
        }
    }
    // A zero or negative timeout becomes 0 before the cast, which would turn a negative one into a
    // huge unsigned number. The row's fallback travels beside it as a separate argument.
    const uint32_t timeoutMs = context.timeoutMs > 0 ? static_cast<uint32_t>(context.timeoutMs) : 0;
    if (deps.python->Start(row.tool, handed, context.workingDir, timeoutMs, row.fallbackMs, std::string())) {
        outcome.status = DispatchStatus::Async;
        return outcome;
    }
    return FailedToolCard(std::move(outcome), BusySentence(row));
}

}  // namespace

// Writes a function with the signature the header declares; that signature has no place for a row,
// so the row is fixed in the body.
#define CV_HELPER_EXECUTOR(Executor, row)                                            \
    DispatchOutcome Executor(const ToolInvocation& call, const ToolContext& context, \
                             const DispatchDeps& deps) {                             \
        return RunHelper(row, call, context, deps);                                  \
    }

// The pairing is by hand: a wrong row still compiles and would run another helper under this
// tool's name, so compare both names when adding a line.
CV_HELPER_EXECUTOR(ExecutePythonHealthTool, kPythonHealth)
CV_HELPER_EXECUTOR(ExecuteCsvInspectTool, kCsvInspect)
CV_HELPER_EXECUTOR(ExecuteCsvReportTool, kCsvReport)
CV_HELPER_EXECUTOR(ExecuteCsvToXlsxTool, kCsvToXlsx)
CV_HELPER_EXECUTOR(ExecuteXlsxInspectTool, kXlsxInspect)
CV_HELPER_EXECUTOR(ExecuteXlsxReportTool, kXlsxReport)
CV_HELPER_EXECUTOR(ExecuteXlsxCreateWorkbookTool, kXlsxCreateWorkbook)
CV_HELPER_EXECUTOR(ExecutePdfExtractTextTool, kPdfExtractText)
CV_HELPER_EXECUTOR(ExecutePdfInspectFormTool, kPdfInspectForm)
CV_HELPER_EXECUTOR(ExecutePdfFillFormTool, kPdfFillForm)
CV_HELPER_EXECUTOR(ExecuteDocxExtractTextTool, kDocxExtractText)
CV_HELPER_EXECUTOR(ExecuteDocxInspectTool, kDocxInspect)
CV_HELPER_EXECUTOR(ExecuteZipInspectTool, kZipInspect)
CV_HELPER_EXECUTOR(ExecuteZipExtractTool, kZipExtract)

#undef CV_HELPER_EXECUTOR

DispatchOutcome ExecutePythonInstallPackageTool(const ToolInvocation& call, const ToolContext& context,
                                                const DispatchDeps& deps) {
    std::string name, refusal;
    // The verdict is needed before the echo can be built, and the name that comes out, not
    // call.args, is what StartInstall receives.
    const bool accepted = NormalizePipPackageName(call.args, name, refusal);
    DispatchOutcome outcome =
        MakeCompletedToolOutcome(call, "python_install_package", "Install Python Package");
    ToolRunResult& run = outcome.result;
    run.toolCallId = call.toolCallId;
    run.icon = GLYPH_SNAKE;
    const std::string echoed = accepted ? name : call.args;
    run.commandEcho = "/python_install_package" + (echoed.empty() ? std::string() : " " + echoed);
    // Replaces the completed status before the first early return; only a successful StartInstall
    // changes it again.
    outcome.status = DispatchStatus::Error;
    if (!accepted) {
        return FailedToolCard(std::move(outcome), refusal);
    }
    run.detail.clear();
    if (!deps.python) {
        return FailedToolCard(std::move(outcome), kNoRunner);
    }
    // Unlike RunHelper, which passes the fallback on, this picks the final figure itself, as
    // StartInstall is given a single timeout.
    const uint32_t timeoutMs =
        context.timeoutMs > 0 ? static_cast<uint32_t>(context.timeoutMs) : kPythonInstallFallbackMs;
    if (deps.python->StartInstall(name, context.workingDir, timeoutMs)) {
        outcome.status = DispatchStatus::Async;
        return outcome;
    }
    return FailedToolCard(
        std::move(outcome),
        "Could not start Python package installer (another Python helper is already running?).");
}
