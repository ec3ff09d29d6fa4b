#include "app/main/app_wiring.h"

#include "models/model_files.h"
#include "tools/core/tool_registry.h"
#include "tools/files/file_tools.h"
#include "tools/web/web_tools.h"
#include "transport/store_files.h"

AppStateParts MakeAppStateParts() {
    AppStateParts parts;
    parts.openSecretsStore = OpenSecretsStore;
    parts.openEndpointStore = OpenEndpointStore;
    parts.listModelFiles = ListModelFiles;
    return parts;
}

void RegisterAllTools(ToolRegistry& registry) {
    RegisterFileTools(registry);
    RegisterWebTools(registry);
}
