#pragma once

// python_create_script: saves the model's Python source as a reviewable .py
// file and never runs it. The source goes to a temporary file created new
// beside its destination, is compiled by python3 as a syntax test, and only
// then takes its final name by a rename that never replaces: a script exists
// under its name only once it is complete and compiles, and nothing that is
// there already is ever overwritten. An ordinary chat saves into its Scripts
// folder, a project chat into the project's Workflows folder.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/core/tool_dispatch.h"

inline constexpr int64_t kPythonScriptMaxBytes = 524288;  // after the closing line feed; this size passes
inline constexpr int kPythonScriptNameCandidates = 1000;  // report.py, report_2.py ... report_1000.py
inline constexpr const char* kPythonScriptTempMarker = ".corvantis_tmp_";

struct CreatePythonScriptResult {
    std::vector<std::string> chips;
    std::string output;    // the success report; empty on failure
    std::string error;     // the failure report; empty on success
    std::string path;      // the created file; empty unless created
    std::string filename;  // its final name; empty unless created
    int64_t bytes = 0;
    int32_t lines = 0;
};

// project root -> its Workflows folder (the project manager's rule, handed
// down by the window).
using WorkflowsFolderLookup = std::function<std::string(const std::string& projectRoot)>;

// The text up to the first line feed is the name (trimmed), the rest the
// content; content that does not end with a line feed gets one.
void SplitScriptArgs(const std::string& args, std::string& name, std::string& content);

// The name rules in order: present, a name and not a path, a .py file
// (".py" appended when the name has no dot), its own safe form, not a
// built-in helper's name. False with the refusal.
bool ValidateScriptFileName(const std::string& rawName, std::string& nameOut, std::string& errorOut);

// stem + ".corvantis_tmp_" + pid + "_" + monotonic milliseconds + "_" +
// attempt + extension, inside `folder`.
std::string MakeTempScriptPath(const std::string& folder, const std::string& fileName, int attempt);

// Creates the file new (never reusing one), writes every byte, syncs and
// closes it with a check; on any failure the file is removed and the error
// names the system's reason.
bool WriteTempScriptFile(const std::string& tempPath, const std::string& content, std::string& errorOut);

CreatePythonScriptResult CreatePythonScript(const std::string& args, const std::string& workingDir,
                                            const std::string& projectRoot,
                                            const WorkflowsFolderLookup& workflowsFolder = {});

DispatchOutcome ExecutePythonCreateScriptTool(const ToolInvocation& call, const ToolContext& context,
                                              const DispatchDeps& deps);
bool ValidatePythonCreateScriptArgs(const std::string& args, std::string& error);
