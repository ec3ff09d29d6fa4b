#pragma once

// Where the file-changing tools may act: the chat's write roots (working
// folder, project root, Skills folder, folders granted through the
// folder-access card) and how a path argument becomes the target checked
// against them. Paths compare exactly, after resolution: a case twin of a
// root is outside it.

#include <string>
#include <vector>

#include "app/path_helpers.h"

struct ToolContext;

// The project root for project paths (the working folder when that cannot
// resolve), else the working folder. No chat lane is tried. Empty when the
// path cannot be resolved.
std::string ResolveWriteTarget(const std::string& path, const ToolContext& context);

bool IsWithinWriteRoots(const std::string& path, const std::string& workingDir,
                        const std::string& projectRoot, const std::string& skillsFolder,
                        const std::vector<std::string>& grantedRoots);
bool IsWithinWriteRoots(const std::string& path, const ToolContext& context);

// The root of the context that holds `path` (the first in the order of the
// roots test), normalised; empty when none does.
std::string FindWriteRoot(const std::string& path, const ToolContext& context);

// The lines after a write-root refusal, values aligned under "resolved: ".
std::string DescribeWriteRoots(const std::string& workingDir, const std::string& projectRoot,
                               const std::string& skillsFolder, const std::vector<std::string>& grantedRoots);
// `firstSentence`, the resolved target and the root lines.
std::string WriteRootRefusal(const std::string& firstSentence, const std::string& target,
                             const ToolContext& context);

// A leaf may be created or changed only when MakeSafeFileName gives it back
// unchanged; `suggestion` receives that safe form (may be empty).
bool IsSafeLeafName(const std::string& leaf, std::string* suggestion);
