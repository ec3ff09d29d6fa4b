#pragma once

// Which file a python_run_script reference runs. The one resolution that the
// approval card shows, the one-time approval of a created script compares
// and the job runs, so the user approves the file that will run. Only three
// lanes hold runnable scripts: the conversation's Scripts folder, the
// attached project's Workflows folder and the Skills folder; the project and
// the Skills are reached through the lookups the window put in the
// ToolContext. Reads file attributes only; no state; any thread.

#include <string>

#include "tools/core/tool_context.h"

// The project and Skills lookups a resolution needs, copied out of a
// ToolContext so that a worker can carry them.
struct ScriptLaneLookups {
    ToolReferenceResolvers resolvers;  // workflowScript, skillScript, workflowsFolder
    std::string skillsFolder;
};

ScriptLaneLookups ScriptLaneLookupsOf(const ToolContext& context);

// The conversation's Scripts folder beside the working folder (or the
// shared one).
std::string ConversationScriptsFolder(const std::string& workingFolder);

// The script a reference names, as an absolute path with its display name;
// false with a sentence for the model in `error` (and both outputs empty).
// A bare name tries, in order, Scripts/<name>, the project's workflow
// script and the Skill script; "Scripts/", "Workflows/" ("project/
// workflows/") and "Skills/" pin a lane ("/" or "\", any ASCII case); a path
// must lie in one of the three lanes. Files that are not regular are never
// runnable, and the built-in helpers' names are refused in every form.
bool ResolvePythonRunScriptArguments(const std::string& reference, const std::string& workingFolder,
                                     const std::string& projectRoot, const ScriptLaneLookups& lookups,
                                     std::string& scriptPath, std::string& displayName, std::string& error);
