/*
 * Finds the one file that a python_run_script reference means, or a sentence saying why there is
 * none. ResolvePythonRunScriptArguments reads the prefix and hands the text to one resolver:
 * Workflows, Skills, Scripts, a general path, or a bare name. Each resolver checks the file name
 * and refuses built-in helper names before it looks for the script. Workflow and Skill scripts are
 * found through the caller's lookups, whose answers Lookup checks again on disk. Results leave
 * through `scriptPath` and `displayName`, refusals through `error`.
 */
#include "tools/core/run_script_resolution.h"

#include <sys/stat.h>

#include "app/app_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/builtin_helper_scripts.h"
#include "tools/core/resolve_path.h"

namespace {

const char kLaneRule[] =
    "python_run_script only runs .py files from the conversation Scripts folder, the active project "
    "Workflows folder, or the Corvantis Skills folder. Use the bare filename (e.g. report.py), or pin a "
    "lane with Scripts\\name.py, Workflows\\name.py (active project), or Skills\\name.py.";
// A fragment without a full stop: both users continue the sentence with their own ending and the
// Workspace path.
const char kWorkspaceRule[] =
    "python_run_script does not run Workspace files created by write/overwrite_file. Recreate the runnable "
    "script with python_create_script";

// From the last "." on, lower-cased; empty without a ".".
std::string LowerExtension(const std::string& text) {
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : ToLowerCopy(text.substr(dot));
}

std::string LeafOf(const std::string& text) {
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Only a regular file (a link to one counts) can run: a FIFO or a device
// named like a script would hold the interpreter until its time-out.
bool IsRunnableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSafeName(const std::string& name) {
    // MakeSafeFileName serves as a test here: a name it would alter is refused, so the script that
    // runs has exactly the name that was asked for.
    return !name.empty() && MakeSafeFileName(name, std::string()) == name;
}

std::string ReservedText(const std::string& name) {
    return "Reserved Python helper filename: " + name +
           ". Built-in helpers are run through their tool names, not through python_run_script.";
}

// The ".py" rule of a lane's file name: a name with a dot must end in
// ".py"; one without gets it, in `name` and in `rest` alike.
bool ApplyPyRule(std::string& name, std::string* rest) {
    // The caller's `rest` must end in `name`, or the two would drift apart. "sub/run" has the name
    // "run", and they become "sub/run.py" and "run.py". "REPORT.PY" passes unchanged.
    if (name.find('.') == std::string::npos) {
        name += ".py";
        if (rest) *rest += ".py";
        return true;
    }
    return LowerExtension(name) == ".py";
}

// Returns false so that a resolver can record the sentence and leave in one statement.
bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

bool Found(const std::string& path, std::string& scriptPath, std::string& displayName) {
    scriptPath = path;
    displayName = PathLeafName(path);
    return true;
}

// Both outputs are cleared first, so nothing from an earlier lookup is left in them. On false,
// `error` may be empty, when no resolver is set or its answer was rejected, and callers then
// supply their own sentence.
bool Lookup(const ToolReferenceResolver& resolver, const std::string& projectRoot,
            const std::string& reference, std::string& path, std::string& error) {
    path.clear();
    error.clear();
    if (!resolver) return false;
    // A lookup's answer is trusted only when it names a runnable file.
    if (!resolver(projectRoot, reference, path, error)) return false;
    // A relative path, a folder or a missing file is rejected even though the lookup reported
    // success.
    if (!path.empty() && path[0] == '/' && IsRunnableFile(path)) return true;
    path.clear();
    return false;
}

// The caller's own rule for the folder comes before the plain "Workflows" child of the project.
// ResolvePathForm uses this for its containment test; the workflow lane itself asks the script
// lookup.
std::string WorkflowsFolderOf(const ScriptLaneLookups& lookups, const std::string& projectRoot) {
    if (projectRoot.empty()) return std::string();
    if (lookups.resolvers.workflowsFolder) return lookups.resolvers.workflowsFolder(projectRoot);
    return JoinPath(projectRoot, "Workflows");
}

bool ResolveWorkflowLane(const std::string& rawRest, const std::string& projectRoot,
                         const ScriptLaneLookups& lookups, std::string& scriptPath, std::string& displayName,
                         std::string& error) {
    if (projectRoot.empty())
        return Fail(error, "python_run_script Workflows\\... paths require an active project.");
    std::string rest = TrimAsciiBlanks(rawRest);
    if (rest.empty())
        return Fail(error, "python_run_script Workflows\\... path must include a script filename.");
    // Keeps a drive form such as "C:run.py" from being passed to the lookup as a name.
    if (rest.find(':') != std::string::npos)
        return Fail(
            error,
            "python_run_script Workflows\\... does not accept drive-letter paths. Use "
            "Workflows\\<script>.py, Workflows\\<folder>\\<script>.py, or the script's absolute path.");
    // The name rules apply to the last component, but the whole rest goes to the lookup, so a
    // script in a subfolder can be named: "sub\run" is looked up as "sub\run.py".
    std::string name = LeafOf(rest);
    if (name.empty())
        return Fail(error, "python_run_script Workflows\\... path must end in a script filename.");
    if (!ApplyPyRule(name, &rest))
        return Fail(error, "python_run_script Workflows\\... paths must point to a .py file.");
    if (!IsSafeName(name)) return Fail(error, "Unsafe Python workflow script filename: " + name);
    if (IsBuiltinHelperScript(name)) return Fail(error, ReservedText(name));
    std::string path, lookupError;
    if (Lookup(lookups.resolvers.workflowScript, projectRoot, rest, path, lookupError))
        return Found(path, scriptPath, displayName);
    // The lookup's own sentence is preferred, as it may say more than "not found".
    return Fail(error,
                !lookupError.empty() ? lookupError : "Python project workflow script not found: " + rest);
}

bool ResolveSkillLane(const std::string& rawRest, const ScriptLaneLookups& lookups, std::string& scriptPath,
                      std::string& displayName, std::string& error) {
    const std::string rest = TrimAsciiBlanks(rawRest);
    if (rest.empty())
        return Fail(error, "python_run_script Skills\\... path must include a script filename.");
    if (rest.find(':') != std::string::npos)
        return Fail(error,
                    "python_run_script Skills\\... does not accept drive-letter paths. Use "
                    "Skills\\<skill>\\<script>.py, Skills\\<script>.py, or the script's absolute path.");
    std::string skill;
    std::string name = rest;
    const size_t first = rest.find_first_of("/\\");
    if (first != std::string::npos) {
        // The first component is the Skill and the last the script; folders between them play no
        // part in the lookup. A leading separator leaves the Skill empty and a trailing one the
        // name, and both are refused.
        skill = rest.substr(0, first);
        name = TrimAsciiBlanks(LeafOf(rest));
        if (skill.empty() || name.empty())
            return Fail(error,
                        "python_run_script Skills\\... path must end in a script filename, e.g. "
                        "Skills\\<skill>\\<script>.py.");
    }
    if (!ApplyPyRule(name, nullptr))
        return Fail(error, "python_run_script Skills\\... paths must point to a .py file.");
    if (!IsSafeName(name)) return Fail(error, "Unsafe Python skill script filename: " + name);
    if (IsBuiltinHelperScript(name)) return Fail(error, ReservedText(name));
    std::string path, lookupError;
    // The lookup receives the script name alone, without the Skill, so the match may come from
    // another Skill; the block below tests where it was found.
    if (!Lookup(lookups.resolvers.skillScript, std::string(), name, path, lookupError))
        return Fail(error, !lookupError.empty() ? lookupError : "Python skill script not found: " + name);
    // "." and ".." are refused because joined to the Skills folder they would mean that folder or
    // its parent, and scripts of other Skills would pass. Without a known Skills folder, the Skill
    // must appear as a whole component of the path: "pdf" accepts "/s/pdf/run.py" but not
    // "/s/pdf2/run.py".
    if (!skill.empty()) {
        // The named Skill's own folder, by exact path: a script of the same
        // name in another Skill is not the one asked for.
        const bool inside =
            skill != "." && skill != ".." &&
            (!lookups.skillsFolder.empty() ? IsPathWithin(path, JoinPath(lookups.skillsFolder, skill))
                                           : path.find("/" + skill + "/") != std::string::npos);
        if (!inside)
            return Fail(error, "Skill script " + name + " resolved outside the requested Skills\\" + skill +
                                   "\\ folder (found: " + path + "). Use the bare form Skills\\" + name +
                                   " or the script's absolute path.");
    }
    return Found(path, scriptPath, displayName);
}

bool ResolveScriptsLane(const std::string& rawRest, const std::string& workingFolder, std::string& scriptPath,
                        std::string& displayName, std::string& error) {
    std::string name = TrimAsciiBlanks(rawRest);
    if (name.empty())
        return Fail(error, "python_run_script Scripts\\... path must include a script filename.");
    // Tested before the name is joined to the folder, so neither a subfolder nor ".." with a
    // separator can lead out of it.
    if (name.find_first_of("\\/:") != std::string::npos)
        return Fail(error,
                    "python_run_script Scripts\\... takes one filename (Scripts\\<script>.py) " GLYPH_EM_DASH
                    " the conversation Scripts folder is flat. For a script elsewhere on disk, pass its "
                    "absolute path.");
    if (!ApplyPyRule(name, nullptr))
        return Fail(error, "python_run_script Scripts\\... paths must point to a .py file.");
    if (!IsSafeName(name)) return Fail(error, "Unsafe Python script filename: " + name);
    if (IsBuiltinHelperScript(name)) return Fail(error, ReservedText(name));
    const std::string folder = ConversationScriptsFolder(workingFolder);
    if (folder.empty()) return Fail(error, "Conversation Scripts folder could not be resolved.");
    const std::string path = JoinPath(folder, name);
    if (IsRunnableFile(path)) {
        scriptPath = path;
        displayName = name;
        return true;
    }
    return Fail(error, "Python script not found in the conversation Scripts folder: " + name);
}

bool ResolvePathForm(const std::string& reference, const std::string& workingFolder,
                     const std::string& projectRoot, const ScriptLaneLookups& lookups,
                     std::string& scriptPath, std::string& displayName, std::string& error) {
    // No ".py" is added to a path, unlike in the lanes. The leaf is tested by itself, so the dot
    // in "v1.2/run" does not count as an extension.
    if (LowerExtension(LeafOf(reference)) != ".py")
        return Fail(error, "python_run_script path arguments must point to a .py file.");
    // Drive forms resolve to nothing here.
    const std::string resolved = ResolvePath(reference, workingFolder);
    if (resolved.empty()) return Fail(error, "Could not resolve Python script path: " + reference);
    // Checked on the resolved path, because expansion and folding can change the last component.
    const std::string name = PathLeafName(resolved);
    if (!IsSafeName(name)) return Fail(error, "Unsafe Python script filename in path: " + name);
    if (IsBuiltinHelperScript(name)) return Fail(error, ReservedText(name));
    // The path is already folded, so ".." cannot fake a place in a lane. Lanes that do not apply
    // are empty and skipped.
    const std::string lanes[] = {ConversationScriptsFolder(workingFolder),
                                 WorkflowsFolderOf(lookups, projectRoot), lookups.skillsFolder};
    for (const std::string& lane : lanes) {
        // The first lane that holds the path decides: a missing file there is reported at once,
        // and neither the remaining lanes nor the Workspace are tried.
        if (lane.empty() || !IsPathWithin(resolved, lane)) continue;
        if (IsRunnableFile(resolved)) return Found(resolved, scriptPath, displayName);
        return Fail(error, "Python script not found at: " + resolved);
    }
    // Still a refusal: the file is there but not runnable from the Workspace, so the sentence
    // tells how to recreate it as a script.
    if (!workingFolder.empty() && IsPathWithin(resolved, workingFolder) && IsRunnableFile(resolved))
        return Fail(
            error, std::string("Python script exists in the conversation Workspace, but ") + kWorkspaceRule +
                       ", then run python_run_script with that script filename. Workspace path: " + resolved);
    return Fail(error, kLaneRule);
}

// Tries the conversation's Scripts folder, then the project's workflows, then the Skills, and the
// first hit wins. A conversation script therefore hides a workflow or Skill script of the same
// name.
bool ResolveBareName(const std::string& reference, const std::string& workingFolder,
                     const std::string& projectRoot, const ScriptLaneLookups& lookups,
                     std::string& scriptPath, std::string& displayName, std::string& error) {
    std::string name = reference;
    if (!ApplyPyRule(name, nullptr)) return Fail(error, kLaneRule);
    if (!IsSafeName(name)) return Fail(error, "Unsafe Python script filename: " + name);
    if (IsBuiltinHelperScript(name))
        return Fail(error, ReservedText(name) + " Use a project-specific filename such as custom_" + name +
                               " for user scripts.");
    const std::string folder = ConversationScriptsFolder(workingFolder);
    // Stays empty when the folder cannot be derived; IsRunnableFile is false for an empty path, so
    // the search moves on to the next lane.
    const std::string inScripts = folder.empty() ? std::string() : JoinPath(folder, name);
    if (IsRunnableFile(inScripts)) {
        scriptPath = inScripts;
        displayName = name;
        return true;
    }
    // The lookups' own refusals are not shown: the sentence below names
    // every lane that was tried.
    std::string path, ignored;
    if (!projectRoot.empty() && Lookup(lookups.resolvers.workflowScript, projectRoot, name, path, ignored))
        return Found(path, scriptPath, displayName);
    if (Lookup(lookups.resolvers.skillScript, std::string(), name, path, ignored))
        return Found(path, scriptPath, displayName);
    // Looked at last and for the wording alone: a file found here still ends in a refusal.
    const std::string inWorkspace = workingFolder.empty() ? std::string() : JoinPath(workingFolder, name);
    if (IsRunnableFile(inWorkspace))
        return Fail(error, "Python script not found in runnable script lanes. A file named " + name +
                               " exists in the conversation Workspace, but " + kWorkspaceRule + " " + name +
                               ", then run python_run_script with that filename. Workspace path: " +
                               inWorkspace + ". Conversation Scripts path checked: " + inScripts);
    return Fail(error,
                "Python script not found in this conversation's Scripts folder, the active project Workflows "
                "folder, or the Corvantis Skills folder. Conversation Scripts path checked: " +
                    inScripts);
}

}  // namespace

// Takes from the context just what the lanes need, so the resolution below does not depend on a
// ToolContext.
ScriptLaneLookups ScriptLaneLookupsOf(const ToolContext& context) {
    ScriptLaneLookups lookups;
    lookups.resolvers = context.referenceResolvers;
    lookups.skillsFolder = context.skillsFolder;
    return lookups;
}

// May be empty, and the callers here check for that before joining a name to it.
std::string ConversationScriptsFolder(const std::string& workingFolder) {
    return ResolveWorkspacePath(workingFolder, "Scripts");
}

bool ResolvePythonRunScriptArguments(const std::string& reference, const std::string& workingFolder,
                                     const std::string& projectRoot, const ScriptLaneLookups& lookups,
                                     std::string& scriptPath, std::string& displayName, std::string& error) {
    scriptPath.clear();
    displayName.clear();
    error.clear();
    const std::string trimmed = TrimAsciiBlanks(reference);
    if (trimmed.empty()) return Fail(error, "python_run_script requires a script filename or script path.");
    // The key serves to match the prefix; the resolvers get the original text from the same
    // offset, which keeps its case and separators. "Project/Workflows/Run.py" matches the 18-byte
    // prefix and passes on "Run.py".
    std::string key = trimmed;
    for (char& c : key)
        if (c == '/') c = '\\';
    key = ToLowerCopy(key);
    bool ok = false;
    // The prefixes must be tested before the general path form, since they contain a separator and
    // would be taken by it. "./scripts/a.py" has no such prefix and is resolved as a path.
    if (key.rfind("workflows\\", 0) == 0)
        ok = ResolveWorkflowLane(trimmed.substr(10), projectRoot, lookups, scriptPath, displayName, error);
    else if (key.rfind("project\\workflows\\", 0) == 0)
        ok = ResolveWorkflowLane(trimmed.substr(18), projectRoot, lookups, scriptPath, displayName, error);
    else if (key.rfind("skills\\", 0) == 0)
        ok = ResolveSkillLane(trimmed.substr(7), lookups, scriptPath, displayName, error);
    else if (key.rfind("scripts\\", 0) == 0)
        ok = ResolveScriptsLane(trimmed.substr(8), workingFolder, scriptPath, displayName, error);
    else if (trimmed.find_first_of("/\\:") != std::string::npos)
        ok = ResolvePathForm(trimmed, workingFolder, projectRoot, lookups, scriptPath, displayName, error);
    else
        ok = ResolveBareName(trimmed, workingFolder, projectRoot, lookups, scriptPath, displayName, error);
    // Whatever a resolver had set, a failed call leaves both outputs empty and only `error`
    // filled.
    if (!ok) {
        scriptPath.clear();
        displayName.clear();
    }
    return ok;
}
