/*
 * Resolves path arguments and decides whether the result lies in a folder the chat may write to,
 * with the refusal text for when it does not. A caller resolves first, then tests the resolved
 * path, and asks for the matching root only after that, since resolving by itself refuses nothing
 * that lies outside. Working folder, project root, Skills folder and granted folders are tried in
 * that order, and unset ones are passed over.
 */
#include "tools/files/write_roots.h"

#include "app/path_helpers.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_context.h"

std::string ResolveWriteTarget(const std::string& path, const ToolContext& context) {
    if (!context.projectRoot.empty() && IsProjectPath(path)) {
        const std::string inProject = ResolvePath(path, context.projectRoot);
        if (!inProject.empty()) return inProject;
    }
    return ResolvePath(path, context.workingDir);
}

// Expects a path that is already resolved. An empty root means that the folder is not set, so it
// is skipped rather than compared; with no root set the answer is false.
bool IsWithinWriteRoots(const std::string& path, const std::string& workingDir,
                        const std::string& projectRoot, const std::string& skillsFolder,
                        const std::vector<std::string>& grantedRoots) {
    if (path.empty()) return false;
    if (!workingDir.empty() && IsPathWithin(path, workingDir)) return true;
    if (!projectRoot.empty() && IsPathWithin(path, projectRoot)) return true;
    if (!skillsFolder.empty() && IsPathWithin(path, skillsFolder)) return true;
    for (const std::string& root : grantedRoots) {
        if (!root.empty() && IsPathWithin(path, root)) return true;
    }
    return false;
}

bool IsWithinWriteRoots(const std::string& path, const ToolContext& context) {
    return IsWithinWriteRoots(path, context.workingDir, context.projectRoot, context.skillsFolder,
                              context.grantedWriteRoots);
}

// The first match wins, not the deepest: with the project root /a and a granted folder /a/b, the
// path /a/b/c gives /a. The list has to keep the order used by IsWithinWriteRoots.
std::string FindWriteRoot(const std::string& path, const ToolContext& context) {
    if (path.empty()) return "";
    std::vector<std::string> roots = {context.workingDir, context.projectRoot, context.skillsFolder};
    roots.insert(roots.end(), context.grantedWriteRoots.begin(), context.grantedWriteRoots.end());
    for (const std::string& root : roots) {
        if (root.empty() || !IsPathWithin(path, root)) continue;
        return ResolvePath(root, "/");
    }
    return "";
}

std::string DescribeWriteRoots(const std::string& workingDir, const std::string& projectRoot,
                               const std::string& skillsFolder,
                               const std::vector<std::string>& grantedRoots) {
    // The labels are padded so that each value starts 12 columns in, as after "  resolved: ". The
    // working folder's line is written even when it is empty.
    std::string text = "\n  cwd:      " + workingDir;
    if (!projectRoot.empty()) text += "\n  project:  " + projectRoot;
    if (!skillsFolder.empty()) text += "\n  skills:   " + skillsFolder;
    for (const std::string& root : grantedRoots) {
        if (!root.empty()) text += "\n  granted:  " + root;
    }
    return text;
}

std::string WriteRootRefusal(const std::string& firstSentence, const std::string& target,
                             const ToolContext& context) {
    return firstSentence + "\n  resolved: " + target +
           DescribeWriteRoots(context.workingDir, context.projectRoot, context.skillsFolder,
                              context.grantedWriteRoots);
}

bool IsSafeLeafName(const std::string& leaf, std::string* suggestion) {
    // The suggestion is stored before the verdict, so it is set for accepted names too. An empty
    // safe form counts as a refusal, even for an empty leaf.
    const std::string safe = MakeSafeFileName(leaf, "");
    if (suggestion) *suggestion = safe;
    return !safe.empty() && safe == leaf;
}
