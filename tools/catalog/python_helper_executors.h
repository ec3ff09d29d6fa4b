#pragma once

// The executors of the built-in Python helpers and of python_install_package:
// each fills its card (title, icon, echo), prepares the text the helper gets
// (a path repaired as the file tools repair paths, a trimmed workbook
// definition, nothing for python_health) and hands the job to the window's
// PythonExecutor; the result arrives later as EVT_PYTHON_RESULT. GUI thread.
//
// A helper opens its path by name in its own process, so before anything
// starts the path is put to the StoreGuard in every form the helper could
// resolve it to; a store file, a copy of one or the key folder starts
// nothing. The check cannot hold the file the helper opens later: a name
// changed to point at a store in between is not seen here.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/core/tool_dispatch.h"

inline constexpr uint32_t kWorkbookHelperFallbackMs = 30000;

DispatchOutcome ExecutePythonHealthTool(const ToolInvocation& call, const ToolContext& context,
                                        const DispatchDeps& deps);
DispatchOutcome ExecuteCsvInspectTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
DispatchOutcome ExecuteCsvReportTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
DispatchOutcome ExecuteCsvToXlsxTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);
DispatchOutcome ExecuteXlsxInspectTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
DispatchOutcome ExecuteXlsxReportTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
DispatchOutcome ExecuteXlsxCreateWorkbookTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps& deps);
DispatchOutcome ExecutePdfExtractTextTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
DispatchOutcome ExecutePdfInspectFormTool(const ToolInvocation& call, const ToolContext& context,
                                          const DispatchDeps& deps);
DispatchOutcome ExecutePdfFillFormTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
DispatchOutcome ExecuteDocxExtractTextTool(const ToolInvocation& call, const ToolContext& context,
                                           const DispatchDeps& deps);
DispatchOutcome ExecuteDocxInspectTool(const ToolInvocation& call, const ToolContext& context,
                                       const DispatchDeps& deps);
DispatchOutcome ExecuteZipInspectTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);
DispatchOutcome ExecuteZipExtractTool(const ToolInvocation& call, const ToolContext& context,
                                      const DispatchDeps& deps);

// One package name: a refused name (the validator normally stops it first)
// echoes the argument as written and starts nothing; an accepted one echoes
// the normalised name and starts pip through PythonExecutor::StartInstall.
DispatchOutcome ExecutePythonInstallPackageTool(const ToolInvocation& call, const ToolContext& context,
                                                const DispatchDeps& deps);

// The names a helper that is handed `token` and runs in `cwd` may open: the
// token taken against the folder (the kernel follows links and ".." there),
// the same path folded by text as Python's abspath folds it, and the tools'
// own reading of the text (trimmed, unquoted, "~" and "\" read).
std::vector<std::string> HelperPathForms(const std::string& token, const std::string& cwd);
