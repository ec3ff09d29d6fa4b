#pragma once

// The text the model reads as a tool's answer.

#include <string>
#include <vector>

#include "conversation/large_output.h"
#include "tools/core/presented_file.h"
#include "tools/core/tool_run_result.h"

// How a long tool output is kept outside the conversation: the same in and
// out of a turn.
LargeOutputLimits ToolOutputLimits(const ToolRunResult& result);

std::string FormatToolResultForModel(const std::string& toolName, const std::string& commandEcho,
                                     const std::string& output, const std::string& error,
                                     const std::vector<std::string>& chips, const std::string& outputLanguage,
                                     const std::vector<PresentedFile>& artifacts);
