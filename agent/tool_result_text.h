#pragma once

// The text the model reads as a tool's answer.

#include <string>
#include <vector>

#include "tools/core/presented_file.h"

std::string FormatToolResultForModel(const std::string& toolName, const std::string& commandEcho,
                                     const std::string& output, const std::string& error,
                                     const std::vector<std::string>& chips, const std::string& outputLanguage,
                                     const std::vector<PresentedFile>& artifacts);
