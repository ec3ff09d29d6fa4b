/*
 * Defines placeholder executors and validators, one pair per tool, from a single macro. The
 * validators accept any text and leave `error` untouched, so they turn no call away, and the
 * executor then answers with an error outcome that names the tool. Arguments, context and
 * dependencies are ignored and no state is kept.
 */
#include "tools/catalog/pending_tool_executors.h"

namespace {

// The first piece is made a std::string because two character pointers cannot be added. For
// "csv_inspect" the text is "The csv_inspect tool is not available in this build yet."
DispatchOutcome NotBuiltYet(const ToolInvocation& call, const char* tool) {
    return MakeErrorOutcome(call, std::string("The ") + tool + " tool is not available in this build yet.");
}

}  // namespace

// One executor and one validator per pending row.
#define CV_PENDING_TOOL(Executor, Validator, tool)                                                  \
    DispatchOutcome Executor(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) { \
        return NotBuiltYet(call, tool);                                                             \
    }                                                                                               \
    bool Validator(const std::string&, std::string&) {                                              \
        return true;                                                                                \
    }

// Each row expands to two complete functions, so no semicolon follows. The quoted name appears in
// the error text. When a tool gets a real executor or validator under the same name, its row has
// to go, or the function would be defined twice.
CV_PENDING_TOOL(ExecutePythonHealthTool, ValidatePythonHealthArgs, "python_health")
CV_PENDING_TOOL(ExecuteCsvInspectTool, ValidateCsvInspectArgs, "csv_inspect")
CV_PENDING_TOOL(ExecuteCsvReportTool, ValidateCsvReportArgs, "csv_report")
CV_PENDING_TOOL(ExecuteCsvToXlsxTool, ValidateCsvToXlsxArgs, "csv_to_xlsx")
CV_PENDING_TOOL(ExecuteXlsxInspectTool, ValidateXlsxInspectArgs, "xlsx_inspect")
CV_PENDING_TOOL(ExecuteXlsxReportTool, ValidateXlsxReportArgs, "xlsx_report")
CV_PENDING_TOOL(ExecuteXlsxCreateWorkbookTool, ValidateXlsxCreateWorkbookArgs, "xlsx_create_workbook")
CV_PENDING_TOOL(ExecutePdfExtractTextTool, ValidatePdfExtractTextArgs, "pdf_extract_text")
CV_PENDING_TOOL(ExecutePdfInspectFormTool, ValidatePdfInspectFormArgs, "pdf_inspect_form")
CV_PENDING_TOOL(ExecutePdfFillFormTool, ValidatePdfFillFormArgs, "pdf_fill_form")
CV_PENDING_TOOL(ExecuteDocxExtractTextTool, ValidateDocxExtractTextArgs, "docx_extract_text")
CV_PENDING_TOOL(ExecuteDocxInspectTool, ValidateDocxInspectArgs, "docx_inspect")
CV_PENDING_TOOL(ExecuteZipInspectTool, ValidateZipInspectArgs, "zip_inspect")
CV_PENDING_TOOL(ExecuteZipExtractTool, ValidateZipExtractArgs, "zip_extract")
CV_PENDING_TOOL(ExecutePythonRunScriptTool, ValidatePythonRunScriptArgs, "python_run_script")
CV_PENDING_TOOL(ExecutePythonInstallPackageTool, ValidatePythonInstallPackageArgs, "python_install_package")
CV_PENDING_TOOL(ExecutePyTool, ValidatePyArgs, "py")
CV_PENDING_TOOL(ExecuteWebFetchUrlTool, ValidateWebFetchUrlArgs, "web_fetch_url")

#undef CV_PENDING_TOOL
