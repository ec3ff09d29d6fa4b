#pragma once

// The catalogue of the tools the model is offered: one row per tool, in the
// order the model sees them, with its texts, policy, validator and executor.
// It sits above the libraries that hold the tool bodies, so tools/core knows
// none of them: the wiring installs BuildToolSpecs as the registry's builder.

#include <string>
#include <vector>

#include "tools/core/tool_registry.h"

// Every tool's row, in catalogue order.
std::vector<ToolSpec> BuildToolSpecs();

// Appends one row (display name and icon empty, not batch-safe).
void AddTool(std::vector<ToolSpec>& specs, std::string name, std::string description, std::string parameters,
             ToolPolicy policy, ToolValidator validator, ToolExecutor executor);
// AddTool, then marks the row batch-safe.
void AddBatchSafeTool(std::vector<ToolSpec>& specs, std::string name, std::string description,
                      std::string parameters, ToolPolicy policy, ToolValidator validator,
                      ToolExecutor executor);

// Makes BuildToolSpecs what ToolRegistry::Instance() is built from; before
// the first Instance() call. False when the registry is already built.
bool InstallToolCatalog();
