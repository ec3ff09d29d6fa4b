/*
 * Names the secrets and endpoint files plus the key folder as protected, replacing both lists in
 * the context.
 */
#include "session/tool_store_paths.h"

#include "tools/core/tool_context.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

void FillProtectedStorePaths(ToolContext& context) {
    context.protectedStoreFiles = {SecretsStore::FilePath(), EndpointStore::FilePath()};
    context.protectedStoreFolders = {SecretsStore::KeyFolder()};
}
