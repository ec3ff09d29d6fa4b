/*
 * Rewrites path arguments that do not name anything as written into paths that do, using the
 * resolvers carried by the context. The repair functions share one convention: an argument handed
 * back unchanged means no repair was made, and ResolvePathArgumentWithRepairs compares input and
 * output to decide whether to try the next one. Text that already names an existing item is
 * normally left alone. ResolveProjectFolderAlias sits on top, mapping everyday folder words to
 * real folders before falling back to that chain.
 */
#include "tools/files/path_repair.h"

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_dispatch.h"

namespace {

// Asks one resolver; the argument stays when there is none or it fails.
std::string TryResolver(const ToolReferenceResolver& resolver, const std::string& projectRoot,
                        const std::string& reference, const std::string& argument) {
    // The resolver is a callable that may be unset, and calling an empty one would throw if it is
    // a std::function, so it is tested first.
    if (!resolver) return argument;
    std::string path;
    std::string error;
    // Success with an empty path counts as failure, so a repair never replaces an argument with
    // nothing.
    if (!resolver(projectRoot, reference, path, error) || path.empty()) return argument;
    return path;
}

std::string RepairWithProjectResolver(const std::string& argument, const ToolContext& context,
                                      const ToolReferenceResolver& resolver) {
    const std::string t = TrimAsciiBlanks(argument);
    // Hands back the untrimmed argument on purpose: returning the trimmed text would look like a
    // repair to the chain and end it early. Text with a line break is not taken for a single path.
    if (t.empty() || context.projectRoot.empty() || HasLineBreak(t)) return argument;
    if (PathArgumentNamesExisting(t, context)) return argument;
    return TryResolver(resolver, context.projectRoot, t, argument);
}

std::string RepairWithSkillResolver(const std::string& argument, const ToolContext& context,
                                    const ToolReferenceResolver& resolver) {
    const std::string t = TrimAsciiBlanks(argument);
    if (t.empty() || HasLineBreak(t)) return argument;
    if (PathArgumentNamesExisting(t, context)) return argument;
    // Skills do not belong to a project, so the root passed is empty and, unlike the project
    // variant, no open project is required.
    return TryResolver(resolver, std::string(), t, argument);
}

bool Differs(const std::string& a, const std::string& b) {
    return a.size() != b.size() || a != b;
}

}  // namespace

// Tells whether the text already works as a path, which is the test that keeps the repairs from
// redirecting a valid argument.
bool PathArgumentNamesExisting(const std::string& path, const ToolContext& context) {
    std::string resolved;
    if (!context.projectRoot.empty() && IsProjectPath(path)) {
        resolved = ResolvePath(path, context.projectRoot);
        // The working folder is a fallback only when resolving against the project yields nothing
        // at all, not when the resolved path merely does not exist.
        if (resolved.empty()) resolved = ResolvePath(path, context.workingDir);
    } else {
        resolved = ResolvePath(path, context.workingDir);
    }
    return !resolved.empty() && (IsExistingFile(resolved) || IsExistingDirectory(resolved));
}

std::string RepairPathArgument(const std::string& argument, const ToolContext& context) {
    const std::string t = TrimAsciiBlanks(argument);
    if (t.empty() || HasLineBreak(t)) return argument;
    bool inLane = false;
    const std::string lane = ResolveToolPath(t, context.workingDir, context.projectRoot, &inLane);
    // A path reported as in lane is returned before any existence check, so it may name something
    // yet to be created.
    if (inLane && !lane.empty()) return lane;
    if (context.projectRoot.empty() || PathArgumentNamesExisting(t, context)) return argument;
    return TryResolver(context.referenceResolvers.source, context.projectRoot, t, argument);
}

std::string RepairWorkflowPathArgument(const std::string& argument, const ToolContext& context) {
    return RepairWithProjectResolver(argument, context, context.referenceResolvers.workflow);
}

std::string RepairWorkflowScriptPathArgument(const std::string& argument, const ToolContext& context) {
    return RepairWithProjectResolver(argument, context, context.referenceResolvers.workflowScript);
}

std::string RepairSkillPathArgument(const std::string& argument, const ToolContext& context) {
    return RepairWithSkillResolver(argument, context, context.referenceResolvers.skill);
}

std::string RepairSkillScriptPathArgument(const std::string& argument, const ToolContext& context) {
    return RepairWithSkillResolver(argument, context, context.referenceResolvers.skillScript);
}

std::string ResolvePathArgumentWithRepairs(const std::string& argument, const ToolContext& context) {
    // The first rewrite that changes the text wins, so the order sets the priority: source,
    // workflow, workflow script, then skill. Each gets the original argument, not the output of
    // the one before.
    for (auto rewrite : {RepairPathArgument, RepairWorkflowPathArgument, RepairWorkflowScriptPathArgument,
                         RepairSkillPathArgument}) {
        std::string repaired = rewrite(argument, context);
        if (Differs(repaired, argument)) return repaired;
    }
    // The last step needs no comparison, because its result is returned whether or not it changed
    // anything.
    return RepairSkillScriptPathArgument(argument, context);
}

// Repairs only the first line and keeps the rest of the arguments, for tools whose path is
// followed by further text.
std::string RepairFirstLinePathArgument(const std::string& args, const ToolContext& context) {
    const std::string t = TrimAsciiBlanks(FirstArgumentLine(args));
    if (t.empty()) return args;
    bool inLane = false;
    const std::string lane = ResolveToolPath(t, context.workingDir, context.projectRoot, &inLane);
    if (inLane && !lane.empty()) return ReplaceFirstArgumentLine(args, lane);
    if (context.projectRoot.empty() || PathArgumentNamesExisting(t, context)) return args;
    // The trimmed line is passed as the fallback too, so a failed lookup compares equal below and
    // the arguments come back untouched, blanks included.
    const std::string found = TryResolver(context.referenceResolvers.source, context.projectRoot, t, t);
    return Differs(found, t) ? ReplaceFirstArgumentLine(args, found) : args;
}

std::string ResolveProjectFolderAlias(const std::string& argument, const ToolContext& context) {
    const std::string t = TrimAsciiBlanks(argument);
    // An existing item wins over an alias: a real "notes" folder that the path lookup finds is not
    // redirected to the project's Notes.
    if (t.empty() || PathArgumentNamesExisting(t, context)) return argument;
    // Case and separator style are folded for the comparison only, so "Project\Sources" matches
    // "project/sources". Later steps still use the text as typed.
    std::string k = ToLowerCopy(t);
    for (char& c : k)
        if (c == '\\') c = '/';
    for (const char* alias : {"skills", "skill", "global skills", "global skill", "corvantis skills"})
        if (k == alias) return JoinPath(GetUserRootDir(), "Skills");
    // The skills aliases above work without a project; those below need its root, so the general
    // repairs take over here.
    if (context.projectRoot.empty()) return ResolvePathArgumentWithRepairs(argument, context);

    const std::string& root = context.projectRoot;
    // Adds a separator only when the root lacks one: "/p" and "/p/" both give "/p/Inputs".
    auto plainJoin = [&](const char* folder) {
        return root + (!root.empty() && root.back() == '/' ? "" : "/") + folder;
    };
    struct Alias {
        // Sized for the longest list of words; shorter rows are padded with nullptr, which the
        // loop below must skip before comparing.
        const char* words[6];
        const char* folder;
        bool joined;  // JoinPath; the others always insert the separator
    };
    static const Alias kAliases[] = {
        {{"sources", "source", "project sources", "project source", "project/sources", "project/source"},
         "Sources",
         true},
        {{"workflows", "workflow", "project workflows", "project workflow", "project/workflows",
          "project/workflow"},
         "Workflows",
         true},
        {{"inputs", "input", "project inputs", "project input", "project/inputs", "project/input"},
         "Inputs",
         false},
        {{"outputs", "output", "project outputs", "project output", "project/outputs", "project/output"},
         "Outputs",
         false},
        {{"notes", "project notes", "project/notes", nullptr, nullptr, nullptr}, "Notes", false},
        {{"templates", "template", "project templates", "project template", "project/templates",
          "project/template"},
         "Templates",
         false},
        {{"project.md", "project/project.md", nullptr, nullptr, nullptr, nullptr}, "PROJECT.md", false},
        {{"project.json", "project/project.json", nullptr, nullptr, nullptr, nullptr}, "project.json", false},
    };
    // The match is on the whole text, so "sources/a.md" is no alias and moves on to the steps
    // below.
    for (const Alias& alias : kAliases)
        for (const char* word : alias.words)
            if (word && k == word)
                return alias.joined ? JoinPath(root, alias.folder) : plainJoin(alias.folder);

    // Project paths are made absolute here even when nothing exists there, and do not reach the
    // repair chain. The result is empty if neither base resolves.
    if (IsProjectPath(t)) {
        const std::string resolved = ResolvePath(t, root);
        return resolved.empty() ? ResolvePath(t, context.workingDir) : resolved;
    }
    return ResolvePathArgumentWithRepairs(argument, context);
}
