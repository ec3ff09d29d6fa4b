#pragma once

// write, overwrite_file and write_powershell_script: one whole file created
// or replaced inside the write roots, staged beside the target in the held
// folder and committed with one rename. A Python source that does not
// compile never lands.

#include <cstdint>
#include <string>
#include <utility>

#include "tools/core/tool_registry.h"
#include "tools/core/tool_result.h"

struct FileToolResult : ToolResult {
    std::string path;       // the target; set only on success
    std::string file_name;  // its leaf; set only on success
    int64_t sizeBytes = 0;
    int32_t lineCount = 0;
};

constexpr size_t kWriteContentCap = 1048576;

// The path line (trailing blanks, tabs, CR and LF removed) and the content
// after the first LF, byte for byte, with a final LF added when missing.
std::pair<std::string, std::string> SplitPathAndContent(const std::string& args);
bool IsPythonSourcePath(const std::string& path);
bool IsPowerShellScriptPath(const std::string& path);

FileToolResult RunWriteFileTool(const std::string& args, const ToolContext& context, bool overwrite,
                                bool powerShellOnly);

DispatchOutcome ExecuteWriteTool(const ToolInvocation& call, const ToolContext& context,
                                 const DispatchDeps& deps);
bool ValidateWriteArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteOverwriteFileTool(const ToolInvocation& call, const ToolContext& context,
                                         const DispatchDeps& deps);
bool ValidateOverwriteFileArgs(const std::string& args, std::string& error);
DispatchOutcome ExecuteWritePowerShellScriptTool(const ToolInvocation& call, const ToolContext& context,
                                                 const DispatchDeps& deps);
bool ValidateWritePowerShellScriptArgs(const std::string& args, std::string& error);
