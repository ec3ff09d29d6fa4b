/*
 * Adapts ProjectManager's static lookups to the resolver signature the tools take. Two wrappers
 * cover the two lookup shapes, with and without a project root, and ProjectReferenceLookups puts
 * the wrapped functions into one struct. The resolvers hold just a function pointer, so they
 * depend on no object's lifetime.
 */
#include "frame/tool_context_parts.h"

#include "projects/project_manager.h"

namespace {

using ProjectLookup = bool (*)(const std::string&, const std::string&, ProjectWorkflowInfo&, std::string&);
using SkillLookup = bool (*)(const std::string&, ProjectWorkflowInfo&, std::string&);

ToolReferenceResolver FromProjectLookup(ProjectLookup lookup) {
    return [lookup](const std::string& root, const std::string& reference, std::string& path,
                    std::string& error) {
        ProjectWorkflowInfo info;
        const bool found = lookup(root, reference, info, error);
        // A failed lookup leaves `path` empty, never a partly filled one; `error` is handed
        // straight to the lookup.
        path = found ? info.path : std::string();
        return found;
    };
}

ToolReferenceResolver FromSkillLookup(SkillLookup lookup) {
    // Skill lookups take no root, so the resolver accepts it to fit the shared signature and
    // ignores it.
    return [lookup](const std::string&, const std::string& reference, std::string& path, std::string& error) {
        ProjectWorkflowInfo info;
        const bool found = lookup(reference, info, error);
        path = found ? info.path : std::string();
        return found;
    };
}

}  // namespace

ToolReferenceResolvers ProjectReferenceLookups() {
    ToolReferenceResolvers lookups;
    lookups.source = FromProjectLookup(&ProjectManager::ResolveSourceReference);
    lookups.workflow = FromProjectLookup(&ProjectManager::ResolveWorkflowReference);
    lookups.workflowScript = FromProjectLookup(&ProjectManager::ResolveWorkflowScriptReference);
    lookups.skill = FromSkillLookup(&ProjectManager::ResolveSkillReference);
    lookups.skillScript = FromSkillLookup(&ProjectManager::ResolveSkillScriptReference);
    lookups.workflowsFolder = &ProjectManager::WorkflowsFolder;
    return lookups;
}
