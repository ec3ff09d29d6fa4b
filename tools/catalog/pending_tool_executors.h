#pragma once

// The executors and validators of the catalogue rows that this build has no
// tool body for. Each executor answers an Error outcome saying the tool is
// not available in this build. The Python helpers' validators already give
// the messages models learn from, so a malformed call is refused before it
// reaches that answer; they check the text's form alone (no file access, no
// state, no throw). The validators of py, the notes tools and web_fetch_url
// still accept every text: they come with their executors.

#include <string>

#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"

DispatchOutcome ExecutePythonHealthTool(const ToolInvocation& call, const ToolContext& context,
                                        const DispatchDeps& deps);
bool ValidatePythonHealthArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteCsvInspectTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
bool ValidateCsvInspectArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteCsvReportTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
bool ValidateCsvReportArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteCsvToXlsxTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
bool ValidateCsvToXlsxArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteXlsxInspectTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
bool ValidateXlsxInspectArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteXlsxReportTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
bool ValidateXlsxReportArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteXlsxCreateWorkbookTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps& deps);
bool ValidateXlsxCreateWorkbookArgs(const std::string& args, std::string& error);
DispatchOutcome ExecutePdfExtractTextTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
bool ValidatePdfExtractTextArgs(const std::string& args, std::string& error);
DispatchOutcome ExecutePdfInspectFormTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
bool ValidatePdfInspectFormArgs(const std::string& args, std::string& error);
DispatchOutcome ExecutePdfFillFormTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
bool ValidatePdfFillFormArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteDocxExtractTextTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps);
bool ValidateDocxExtractTextArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteDocxInspectTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
bool ValidateDocxInspectArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteZipInspectTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
bool ValidateZipInspectArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteZipExtractTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
bool ValidateZipExtractArgs(const std::string& args, std::string& error);
bool ValidatePythonRunScriptArgs(const std::string& args, std::string& error);
DispatchOutcome ExecutePythonInstallPackageTool(const ToolInvocation& call, const ToolContext& context,
                                                const DispatchDeps& deps);
bool ValidatePythonInstallPackageArgs(const std::string& args, std::string& error);
DispatchOutcome ExecutePyTool(const ToolInvocation& call, const ToolContext& context,
                              const DispatchDeps& deps);
bool ValidatePyArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteWebFetchUrlTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
bool ValidateWebFetchUrlArgs(const std::string& args, std::string& error);
