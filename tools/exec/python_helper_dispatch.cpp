/*
 * Turns one Python job into a child process run and fills its result. The install and run-script
 * tools branch off first; other tool names are looked up in a fixed table that says how arguments
 * are built, which output folder is appended and which output file is presented. The table path
 * puts the helper script on disk, builds the arguments, prepares the folder, then starts the first
 * interpreter that works, and each step that fails ends the job with its message in stderrText and
 * exit code -1. Argument files belong to a local object, so they outlive the child and are removed
 * on return.
 */
#include "tools/exec/python_helper_dispatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/fs.h"
#include "platform/regular_file_read.h"
#include "tools/core/command_policy.h"
#include "tools/exec/embedded_helper_scripts.h"
#include "tools/exec/python_helper_workspace.h"
#include "tools/exec/python_run_script.h"
#include "tools/exec/python_runner.h"

const char kPythonInstallHintLine[] =
    "Install Python 3 with: sudo apt install python3, or set PythonInterpreterPath to the Python 3 "
    "interpreter to use.";

namespace {

const char kNoPythonStarted[] = "Could not start Python. Tried py -3, python, and python3.\n";
const char kInstallTool[] = "python_install_package";
const char kRunScriptTool[] = "python_run_script";

// How a row builds the script's arguments.
enum class HelperArgs {
    None,      // no arguments
    Text,      // the argument text as one token, even when empty
    Workbook,  // the workbook description, inline or as an argument file
    FillForm,  // the PDF path and the field values, inline or as a file
};

using LaneFolder = std::string (*)(const std::string& workingFolder);

// A row is the whole definition of a helper as far as dispatch goes, so a new helper that fits an
// existing argument shape needs only a row here and a script under the same tool name.
struct HelperRow {
    const char* tool;
    HelperArgs args;
    LaneFolder lane;  // the output folder passed last; null for none
    // A null defaultName means the run's JSON is not searched for an output file at all.
    HelperOutputFile output;
};

// The null name is what counts here; RunPythonHelperTool tests it before it looks for an output
// file.
constexpr HelperOutputFile kNoOutput{nullptr, "", false};

// The script sees its own arguments first and the lane folder last. csv_report gets the text and
// the Documents folder, pdf_fill_form gets the PDF path, the fields and the Filled Forms folder.
// zip_extract has a lane but no output file, so it writes to a folder without a card being made
// here. Lines are counted only for the markdown outputs.
const HelperRow kHelperRows[] = {
    {"python_health", HelperArgs::None, nullptr, kNoOutput},
    {"csv_inspect", HelperArgs::Text, nullptr, kNoOutput},
    {"csv_report", HelperArgs::Text, GetDocumentsFolder, {"csv_report.md", "markdown", true}},
    {"csv_to_xlsx", HelperArgs::Text, GetSpreadsheetsFolder, {"workbook.xlsx", "xlsx", false}},
    {"xlsx_create_workbook", HelperArgs::Workbook, GetSpreadsheetsFolder, {"workbook.xlsx", "xlsx", false}},
    {"xlsx_inspect", HelperArgs::Text, nullptr, kNoOutput},
    {"xlsx_report", HelperArgs::Text, GetDocumentsFolder, {"xlsx_report.md", "markdown", true}},
    {"pdf_extract_text", HelperArgs::Text, GetPdfsFolder, {"pdf_extracted_text.md", "markdown", true}},
    {"pdf_inspect_form", HelperArgs::Text, nullptr, kNoOutput},
    {"pdf_fill_form", HelperArgs::FillForm, GetFilledFormsFolder, {"filled.pdf", "", false}},
    {"docx_extract_text", HelperArgs::Text, GetWordFolder, {"docx_extracted_text.md", "markdown", true}},
    {"docx_inspect", HelperArgs::Text, nullptr, kNoOutput},
    {"zip_inspect", HelperArgs::Text, nullptr, kNoOutput},
    {"zip_extract", HelperArgs::Text, GetExtractedFolder, kNoOutput},
};

// The match is exact and case-sensitive. The pointer refers to the static table, so it stays valid
// for the life of the process.
const HelperRow* FindHelperRow(const std::string& tool) {
    for (const HelperRow& row : kHelperRows)
        if (tool == row.tool) return &row;
    return nullptr;
}

// Every argument file of the job goes when the job ends, whatever path it
// took.
class ArgumentFiles {
public:
    ArgumentFiles() = default;
    // A copy would hold the same paths and delete the files while the other object's child could
    // still be reading them.
    ArgumentFiles(const ArgumentFiles&) = delete;
    ArgumentFiles& operator=(const ArgumentFiles&) = delete;
    ~ArgumentFiles() {
        for (const std::string& path : m_paths) ::unlink(path.c_str());
    }

    // The argument as it is, or "@" and the file that holds it when it is
    // too long for a command line; false with `error` when that file fails.
    bool Pass(const std::string& name, const std::string& text, std::string& argument, std::string& error) {
        // Text exactly at the limit still goes inline; one byte more moves it to a file.
        if (text.size() <= kHelperArgumentInlineMax) {
            argument = text;
            return true;
        }
        std::string path;
        if (!WriteHelperArgumentFile(name, text, path, error)) return false;
        // The path is recorded only after a successful write, because WriteHelperArgumentFile
        // removes its own file when it fails.
        m_paths.push_back(path);
        argument = "@" + path;
        return true;
    }

private:
    std::vector<std::string> m_paths;
};

// The exit code of -1 also keeps AddHelperOutputArtifact from looking for a file. Fields already
// set, such as commandEcho, are left alone.
void Refuse(PythonRunResult& result, const std::string& text) {
    result.stderrText = text;
    result.exitCode = -1;
}

// Tries the rows in order, each on a copy of the result; the first that
// starts a process gives the job's result.
bool RunFirstStartingRow(const PythonJob& job, const std::vector<PythonCommand>& commands,
                         const std::string& childFolder, PythonRunResult& result) {
    std::string log;
    for (const PythonCommand& command : commands) {
        // Starting from a fresh copy keeps the echo set by the caller and drops whatever a failed
        // start wrote into the previous attempt.
        PythonRunResult attempt = result;
        attempt.interpreter = ShownInterpreter(command.program);
        // False moves on to the next row. A script that starts and then exits with an error still
        // counts as started, so the job is not run a second time under another interpreter.
        if (!RunPythonProcess(job.limits, command, childFolder, attempt, log)) continue;
        result = std::move(attempt);
        return true;
    }
    // No interpreter ran, so none is shown. The log passed to every attempt goes between the
    // opening sentence and the install hint.
    result.interpreter.clear();
    Refuse(result, kNoPythonStarted + log + kPythonInstallHintLine);
    return false;
}

// A given working folder is used as it stands; only the shared fallback is created here.
std::string ChildFolderOf(const PythonJob& job) {
    if (!job.workingDir.empty()) return job.workingDir;
    const std::string shared = GetEffectiveSharedWorkspace();
    MakeUserDirs(shared);
    return shared;
}

// Counts a last line that lacks its line feed: "a\nb" has one feed and gives 2, "a\n" gives 1, an
// empty file gives 0. Reading starts at the descriptor's current offset and moves it to the end. A
// read error ends the count with what was read so far.
uint64_t CountFileLines(int fd, uint64_t& size) {
    uint64_t feeds = 0;
    // Kept across buffers, so the end-of-file test looks at the true last byte even when the file
    // spans several reads.
    char last = '\n';
    char buffer[65536];
    size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == '\n') ++feeds;
        last = buffer[n - 1];
        size += static_cast<uint64_t>(n);
    }
    return size == 0 ? 0 : feeds + (last == '\n' ? 0 : 1);
}

// Folds the name first so that the table needs one spelling per package: "PyYAML" becomes "pyyaml"
// and gives "python3-yaml". An unlisted name gets the prefix, and a leading "python-" is dropped
// before that, so "python-dateutil" gives "python3-dateutil" and not a doubled prefix.
std::string DebianPackageFor(const std::string& pipName) {
    // The names Debian files a few common packages under; most are
    // python3- and the name.
    static const std::pair<const char*, const char*> kKnown[] = {
        {"pymupdf", "python3-fitz"},         {"pillow", "python3-pil"},
        {"pyyaml", "python3-yaml"},          {"beautifulsoup4", "python3-bs4"},
        {"scikit-learn", "python3-sklearn"}, {"opencv-python", "python3-opencv"},
    };
    std::string lower = ToLowerCopy(pipName);
    // Underscores and dots become hyphens before the lookup, so "scikit_learn" also finds its row.
    for (char& c : lower)
        if (c == '_' || c == '.') c = '-';
    for (const auto& [pip, debian] : kKnown)
        if (lower == pip) return debian;
    if (lower.rfind("python-", 0) == 0) lower.erase(0, 7);
    return "python3-" + lower;
}

}  // namespace

std::string ExternallyManagedText(const std::string& pipName, const std::string& interpreter) {
    const std::string debian = DebianPackageFor(pipName);
    return "pip did not install " + pipName + ": " +
           (interpreter.empty() ? std::string("this Python") : interpreter) +
           " is Debian's own interpreter, whose packages the system manages (\"externally managed\"), so pip "
           "refuses to install into it. Install Debian's package instead (sudo apt install " +
           debian + "; apt-cache search " + ToLowerCopy(pipName) +
           " finds it when the name differs), or point the " + kPythonInterpreterPathSettingKey +
           " setting at a virtual environment's bin/python3 (made with python3 -m venv), where pip installs "
           "freely.\n";
}

namespace {

void RunInstall(const PythonJob& job, PythonRunResult& result) {
    std::string name;
    std::string error;
    // Only the normalized name goes into the echo and the pip command; the raw argument text is
    // not used after this.
    if (!NormalizePipPackageName(job.args, name, error)) return Refuse(result, error);
    result.commandEcho = std::string(kInstallTool) + " " + name;
    if (!RunFirstStartingRow(job, BuildPipInstallCommand(job.programs, name), ChildFolderOf(job), result))
        return;
    // pip's own refusal is fifteen lines about a system that is not ours to
    // change: the card says what to do instead.
    if (result.exitCode != 0 && result.stderrText.find("externally-managed-environment") != std::string::npos)
        result.stderrText = ExternallyManagedText(name, result.interpreter);
}

}  // namespace

// For " a.pdf \r\n{}" the path is "a.pdf" and the fields are "{}". Without a line feed the whole
// text is the path and the fields are empty.
void SplitPdfFillFormArgs(const std::string& args, std::string& pdfPath, std::string& fields) {
    const size_t feed = args.find('\n');
    pdfPath = args.substr(0, feed);
    fields = feed == std::string::npos ? std::string() : args.substr(feed + 1);
    const size_t end = pdfPath.find_last_not_of("\r \t");
    // A path made only of blanks is emptied here, and the erase that follows then has nothing to
    // remove.
    pdfPath.erase(end == std::string::npos ? 0 : end + 1);
    pdfPath.erase(0, pdfPath.find_first_not_of(" \t") == std::string::npos
                         ? pdfPath.size()
                         : pdfPath.find_first_not_of(" \t"));
}

// This is a text search and not a JSON parser, meant for the small objects the helpers print. The
// value is cleared at the start and set only at the closing quote, so a cut-off string never
// leaves a partial value behind.
bool ExtractJsonStringField(const std::string& json, const std::string& key, std::string& value) {
    value.clear();
    const size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return false;
    // Adding the key's length and 2 steps over both of its quotes: for output_path that is 11 + 2
    // = 13 characters.
    const size_t colon = json.find(':', at + key.size() + 2);
    if (colon == std::string::npos) return false;
    const size_t open = json.find('"', colon + 1);
    if (open == std::string::npos) return false;
    std::string read;
    for (size_t i = open + 1; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            value = std::move(read);
            return true;
        }
        if (c != '\\') {
            read += c;
            continue;
        }
        // Steps onto the escaped character, so an escaped quote is added to the value and does not
        // end it. Text that stops right after a backslash fails.
        if (++i >= json.size()) return false;
        switch (json[i]) {
            case 'b':
                read += '\b';
                break;
            case 'f':
                read += '\f';
                break;
            case 'n':
                read += '\n';
                break;
            case 'r':
                read += '\r';
                break;
            case 't':
                read += '\t';
                break;
            default:
                read += json[i];
                break;  // \" \\ \/ and any other stand for themselves
        }
    }
    return false;
}

void AddHelperOutputArtifact(PythonRunResult& result, const HelperOutputFile& output) {
    if (result.exitCode != 0 || result.stdoutText.empty()) return;
    std::string outputPath;
    if (!ExtractJsonStringField(result.stdoutText, "output_path", outputPath) || outputPath.empty()) return;
    std::string name;
    if (!ExtractJsonStringField(result.stdoutText, "output_filename", name) || name.empty())
        name = PathLeafName(outputPath);
    if (name.empty() && output.defaultName) name = output.defaultName;
    // Non-blocking and regular only: a FIFO named here must not hold the
    // worker while its lines are counted.
    platform::UniqueFd fd = platform::OpenRegularFile(outputPath);
    if (!fd) return;
    struct stat st {};
    // The size and the line count both come from the open descriptor, so they describe the same
    // file even if the path is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0 || st.st_size <= 0) return;
    PresentedFile file;
    file.displayName = name;
    file.language = output.language ? output.language : "";
    file.diskPath = outputPath;
    file.sizeBytes = static_cast<uint64_t>(st.st_size);
    if (output.countLines) {
        uint64_t size = 0;
        // The size found while counting is dropped; the card keeps the one from fstat.
        file.lineCount = static_cast<int32_t>(CountFileLines(fd.Get(), size));
    }
    result.presentedFiles.push_back(std::move(file));
}

void RunPythonHelperTool(const PythonJob& job, PythonRunResult& result, const HelperScriptSource& scripts) {
    // These two tools have no row in the table, so they must be handled before the lookup, which
    // would refuse them as unknown.
    if (job.tool == kInstallTool) return RunInstall(job, result);
    if (job.tool == kRunScriptTool) return RunPythonRunScriptJob(job, result);
    const HelperRow* row = FindHelperRow(job.tool);
    if (!row) return Refuse(result, "Unknown built-in Python helper/script runner: " + job.tool);

    // An empty function object selects the compiled-in scripts; a supplied one replaces them
    // completely, and its null answer is refused rather than falling back.
    const std::string* text = scripts ? scripts(job.tool) : EmbeddedHelperScript(job.tool);
    if (!text) return Refuse(result, "The " + job.tool + " helper is not part of this build.");
    std::string scriptPath;
    std::string error;
    if (!EnsureHelperScript(job.tool, *text, scriptPath, error)) return Refuse(result, error);

    // Declared before the child runs and destroyed when this function returns, so a script given
    // "@" and a path can read that file for its whole run.
    ArgumentFiles argumentFiles;
    std::vector<std::string> args;
    // This default stands for the Text helpers; the other cases replace it below.
    result.commandEcho = job.args.empty() ? job.tool : job.tool + " " + job.args;
    switch (row->args) {
        case HelperArgs::None:
            result.commandEcho = job.tool;
            break;
        case HelperArgs::Text:
            // Pushed even when empty, so that the lane folder stays the second argument.
            args.push_back(job.args);
            break;
        case HelperArgs::Workbook: {
            std::string argument;
            if (!argumentFiles.Pass("xlsx_create_workbook_spec", job.args, argument, error))
                return Refuse(result, error);
            args.push_back(argument);
            // However long the description, the card shows the bare name.
            result.commandEcho = job.tool;
            break;
        }
        case HelperArgs::FillForm: {
            std::string pdfPath;
            std::string fields;
            SplitPdfFillFormArgs(job.args, pdfPath, fields);
            std::string argument;
            if (!argumentFiles.Pass("pdf_fill_form_fields", fields, argument, error))
                return Refuse(result, error);
            args.push_back(pdfPath);
            args.push_back(argument);
            // The echo names the PDF but leaves out the field values.
            result.commandEcho = pdfPath.empty() ? job.tool : job.tool + " " + pdfPath;
            break;
        }
    }
    if (row->lane) {
        const std::string lane = row->lane(job.workingDir);
        // The lane is user-only before the helper writes into it; a link or
        // a folder of another user there ends the job with its sentence.
        if (!platform::EnsurePrivateDirectory(lane, &error)) return Refuse(result, error);
        args.push_back(lane);
    }

    // Every interpreter row gets the same script and arguments. When none starts, the result
    // already holds the refusal, so there is nothing to add here.
    if (!RunFirstStartingRow(job, FindPythonInterpreter(job.programs, scriptPath, args), ChildFolderOf(job),
                             result))
        return;
    if (row->output.defaultName) AddHelperOutputArtifact(result, row->output);
}
