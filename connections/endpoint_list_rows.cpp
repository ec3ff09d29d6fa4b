/*
 * Builds the key and model cells of one connection row from the stored endpoint, looking the key
 * up at each call.
 */
#include "connections/endpoint_list_rows.h"

#include "transport/secrets_store.h"

std::string EndpointKeyState(const EndpointStore::Endpoint& endpoint, const SecretsStore* secrets) {
    // Tested first, so an endpoint without authentication never asks for a key, even with no key
    // store.
    if (endpoint.authScheme == EndpointStore::AuthScheme::None) return "Not required";
    if (secrets && !secrets->Resolve(endpoint.secretProvider, endpoint.secretKey).empty()) return "Saved";
    return "Needs API key";
}

std::string EndpointModelsText(const EndpointStore::Endpoint& endpoint) {
    std::string text;
    for (const EndpointStore::ModelEntry& model : endpoint.models) {
        if (!model.showInPicker || model.displayName.empty()) continue;
        if (!text.empty()) text += ", ";
        text += model.displayName;
    }
    return text;
}
