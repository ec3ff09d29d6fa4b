#pragma once

// Path arguments as models write them, repaired before a file tool sees
// them: a project source, workflow or Skill named by its short name, a file
// that lies in one of the chat's sibling folders, a project folder alias. An
// argument that already names something, or for which nothing better is
// found, comes back exactly as written. No state; any thread. Of the context
// only the working folder, the project root and the reference resolvers are
// read.

#include <string>

struct ToolContext;

// True when the trimmed path, resolved as the tools resolve it (project paths
// against the project root), names an existing file or folder.
bool PathArgumentNamesExisting(const std::string& path, const ToolContext& context);

// The five rewrites: each returns a replacement path or the argument
// unchanged. Multi-line and blank arguments are never rewritten.
std::string RepairPathArgument(const std::string& argument, const ToolContext& context);
std::string RepairWorkflowPathArgument(const std::string& argument, const ToolContext& context);
std::string RepairWorkflowScriptPathArgument(const std::string& argument, const ToolContext& context);
std::string RepairSkillPathArgument(const std::string& argument, const ToolContext& context);
std::string RepairSkillScriptPathArgument(const std::string& argument, const ToolContext& context);

// The rewrites in order; the first that finds a replacement wins.
std::string ResolvePathArgumentWithRepairs(const std::string& argument, const ToolContext& context);

// The source and lane rewrite applied to the first line of a multi-line
// argument; the line break and the rest stay as written.
std::string RepairFirstLinePathArgument(const std::string& args, const ToolContext& context);

// The ls target: Skills and project folder aliases ("outputs", "project
// sources", ...) on the whole text, an existing item always winning over an
// alias; otherwise the repair chain.
std::string ResolveProjectFolderAlias(const std::string& argument, const ToolContext& context);
