#pragma once

// The body of every Python job: by the tool's name, which built-in helper
// script runs with which arguments, the line the card echoes, and which
// output file of the helper becomes a card. The script is checked on disk
// before each run, a JSON argument over 24576 bytes travels in an argument
// file (deleted when the job ends, whatever happened), and the interpreter
// rows are tried in order until one starts.

#include <functional>
#include <string>

#include "tools/core/python_run_result.h"
#include "tools/exec/python_executor.h"

// The line that follows the rows' start failures when no row started.
extern const char kPythonInstallHintLine[];
// What python_install_package says in place of pip's refusal on Debian's
// own interpreter: install the python3- package, or point
// PythonInterpreterPath at a virtual environment.
std::string ExternallyManagedText(const std::string& pipName, const std::string& interpreter);

// The text of a tool's script; null when this build ships none.
using HelperScriptSource = std::function<const std::string*(const std::string& toolName)>;

// What becomes of the output file a helper names in its JSON.
struct HelperOutputFile {
    const char* defaultName;  // the card's name when the JSON gives none
    const char* language;     // may be empty
    bool countLines;
};

// Runs the job's tool into `result` (never throws). `scripts` stands in for
// the compiled-in helpers in tests.
void RunPythonHelperTool(const PythonJob& job, PythonRunResult& result,
                         const HelperScriptSource& scripts = nullptr);

// pdf_fill_form's argument: the first line, blanks and CRs trimmed, is the
// PDF path; everything after its LF, unchanged, the field values.
void SplitPdfFillFormArgs(const std::string& args, std::string& pdfPath, std::string& fields);

// The string value of the first "key" in a helper's printed JSON, escapes
// read back (a \u escape is kept as the letter u and its digits). False
// when the key, its colon, its opening or its closing quote is missing.
bool ExtractJsonStringField(const std::string& json, const std::string& key, std::string& value);

// For a run that exited 0: the file the JSON names in "output_path" becomes
// a card when it is a non-empty regular file (opened without blocking),
// named by "output_filename", else the path's file name, else the default.
void AddHelperOutputArtifact(PythonRunResult& result, const HelperOutputFile& output);
