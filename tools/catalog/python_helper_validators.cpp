/*
 * Checks the argument text of the Python tools and supplies the refusal the model reads. The
 * one-path tools share OnePathArgs through a macro, while the workbook, form, script and install
 * validators have steps of their own. A validator returns true to let the call through, or false
 * with the reason in error. The tests run from coarse to fine, so the first failure picks the
 * message.
 */
#include "tools/catalog/python_helper_validators.h"

#include <vector>

#include "tools/core/command_policy.h"
#include "tools/core/run_script_args.h"
#include "tools/core/tool_dispatch.h"

namespace {

// One file path on one line; its extension and existence are the helper's.
bool OnePathArgs(const std::string& args, std::string& error, const char* missing, const char* multiline) {
    // The && stops at the first failure, so an empty text keeps the missing-path message and the
    // line test does not run.
    return RequireNonEmptyArgs(args, error, missing) && RequireOneLineArgs(args, error, multiline);
}

// The JSON workbook spec is read by the helper; only its size and shape here.
constexpr size_t kMaxWorkbookSpecBytes = 262144;

}  // namespace

// The one-path helpers: the empty-text message, then the one-line message.
#define CV_ONE_PATH_VALIDATOR(Validator, tool, missing)                                 \
    bool Validator(const std::string& args, std::string& error) {                       \
        return OnePathArgs(args, error, tool " requires " missing " file path in args", \
                           tool " accepts one file path only; no multi-line args");     \
    }

// Adjacent literals join at compile time, so the tool and the file kind must be string literals:
// this line yields "csv_inspect requires a .csv or .tsv file path in args".
CV_ONE_PATH_VALIDATOR(ValidateCsvInspectArgs, "csv_inspect", "a .csv or .tsv")
CV_ONE_PATH_VALIDATOR(ValidateCsvReportArgs, "csv_report", "a .csv or .tsv")
CV_ONE_PATH_VALIDATOR(ValidateCsvToXlsxArgs, "csv_to_xlsx", "a .csv or .tsv")
CV_ONE_PATH_VALIDATOR(ValidateXlsxInspectArgs, "xlsx_inspect", "an .xlsx")
CV_ONE_PATH_VALIDATOR(ValidateXlsxReportArgs, "xlsx_report", "an .xlsx")
CV_ONE_PATH_VALIDATOR(ValidatePdfExtractTextArgs, "pdf_extract_text", "a .pdf")
CV_ONE_PATH_VALIDATOR(ValidatePdfInspectFormArgs, "pdf_inspect_form", "a .pdf")
CV_ONE_PATH_VALIDATOR(ValidateDocxExtractTextArgs, "docx_extract_text", "a .docx")
CV_ONE_PATH_VALIDATOR(ValidateDocxInspectArgs, "docx_inspect", "a .docx")
CV_ONE_PATH_VALIDATOR(ValidateZipInspectArgs, "zip_inspect", "a .zip")
CV_ONE_PATH_VALIDATOR(ValidateZipExtractArgs, "zip_extract", "a .zip")

#undef CV_ONE_PATH_VALIDATOR

bool ValidatePythonHealthArgs(const std::string& args, std::string& error) {
    // Trimmed first, so that stray blanks around an empty argument do not count as arguments.
    if (TrimToolCallText(args).empty()) return true;
    error = "python_health does not accept args; it runs the fixed built-in helper only";
    return false;
}

bool ValidateXlsxCreateWorkbookArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(args, error, "xlsx_create_workbook requires a JSON workbook spec in args"))
        return false;
    const std::string spec = TrimToolCallText(args);
    // front() on an empty string is undefined, so the test above must already have refused a text
    // that trims to nothing. Only the first character is looked at: "{x" passes here and is left
    // to the helper's parser.
    if (spec.front() != '{') {
        error = "xlsx_create_workbook args must be a JSON object workbook spec";
        return false;
    }
    // Measures the trimmed text in bytes: 262144 pass, 262145 are refused.
    if (spec.size() > kMaxWorkbookSpecBytes) {
        error = "xlsx_create_workbook JSON spec is too large for the first-phase helper";
        return false;
    }
    return true;
}

bool ValidatePdfFillFormArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(args, error,
                             "pdf_fill_form requires a .pdf file path on the first line of args and a JSON "
                             "{field: value} object on the remaining lines"))
        return false;
    // Only the first line break separates path and JSON, so the object may span many lines. For
    // "a.pdf" followed by a break and "{}", lf is 5, the path is characters 0 to 4 and the object
    // starts at 6.
    const size_t lf = args.find('\n');
    if (lf == std::string::npos) {
        error =
            "pdf_fill_form args must be: path/to/form.pdf on the first line, then a JSON {field: value, "
            "...} object on the remaining lines";
        return false;
    }
    if (TrimToolCallText(args.substr(0, lf)).empty()) {
        error = "pdf_fill_form requires a .pdf file path on the first line";
        return false;
    }
    // When the text ends at the line break, lf + 1 equals its size; substr then gives an empty
    // text instead of throwing, and this test refuses it. The JSON itself is not parsed.
    if (TrimToolCallText(args.substr(lf + 1)).empty()) {
        error = "pdf_fill_form requires a JSON {field: value, ...} object after the path line";
        return false;
    }
    return true;
}

bool ValidatePythonRunScriptArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(
            args, error,
            "python_run_script requires a script on args line 1: a bare .py filename (e.g. "
            "report.py), or a lane selector Scripts/name.py (conversation scripts), "
            "Workflows/name.py (active project), or Skills/name.py (Corvantis Skills). Later "
            "args lines are passed as one argv token each."))
        return false;
    std::string script;
    std::vector<std::string> argLines;
    // The split serves to isolate the script name; argLines is filled but not judged here.
    SplitArgLines(args, script, argLines);
    std::string refusal;
    if (ValidateRunScriptTarget(script, refusal)) return true;
    error = refusal;
    return false;
}

bool ValidatePythonInstallPackageArgs(const std::string& args, std::string& error) {
    // The || stops at the first refusal, so the message belongs to the test that failed.
    if (!RequireNonEmptyArgs(args, error, "python_install_package requires one Python package name") ||
        !RequireOneLineArgs(args, error,
                            "python_install_package accepts one package name only; no multi-line args"))
        return false;
    std::string name, refusal;
    // ExecutePythonInstallPackageTool runs the same normaliser again; here the name is thrown away
    // and only the verdict counts.
    if (NormalizePipPackageName(args, name, refusal)) return true;
    error = refusal;
    return false;
}
