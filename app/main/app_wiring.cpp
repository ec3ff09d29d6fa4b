#include "app/main/app_wiring.h"

#include "models/model_files.h"
#include "tools/catalog/tool_catalog.h"
#include "transport/store_files.h"

AppStateParts MakeAppStateParts() {
    AppStateParts parts;
    parts.openSecretsStore = OpenSecretsStore;
    parts.openEndpointStore = OpenEndpointStore;
    parts.listModelFiles = ListModelFiles;
    return parts;
}

void RegisterAllTools() {
    InstallToolCatalog();
}
