#include "frame/tool_context_parts.h"

#include "projects/project_manager.h"
#include "tools/core/tool_context.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

namespace {

using ProjectLookup = bool (*)(const std::string&, const std::string&, ProjectWorkflowInfo&, std::string&);
using SkillLookup = bool (*)(const std::string&, ProjectWorkflowInfo&, std::string&);

ToolReferenceResolver FromProjectLookup(ProjectLookup lookup) {
    return [lookup](const std::string& root, const std::string& reference, std::string& path,
                    std::string& error) {
        ProjectWorkflowInfo info;
        const bool found = lookup(root, reference, info, error);
        path = found ? info.path : std::string();
        return found;
    };
}

ToolReferenceResolver FromSkillLookup(SkillLookup lookup) {
    return [lookup](const std::string&, const std::string& reference, std::string& path, std::string& error) {
        ProjectWorkflowInfo info;
        const bool found = lookup(reference, info, error);
        path = found ? info.path : std::string();
        return found;
    };
}

}  // namespace

void FillToolStoreGuardAndResolvers(ToolContext& context) {
    context.protected_store_files = {SecretsStore::FilePath(), EndpointStore::FilePath()};
    context.protected_store_folders = {SecretsStore::KeyFolder()};
    context.reference_resolvers.source = FromProjectLookup(&ProjectManager::ResolveSourceReference);
    context.reference_resolvers.workflow = FromProjectLookup(&ProjectManager::ResolveWorkflowReference);
    context.reference_resolvers.workflow_script =
        FromProjectLookup(&ProjectManager::ResolveWorkflowScriptReference);
    context.reference_resolvers.skill = FromSkillLookup(&ProjectManager::ResolveSkillReference);
    context.reference_resolvers.skill_script = FromSkillLookup(&ProjectManager::ResolveSkillScriptReference);
}
