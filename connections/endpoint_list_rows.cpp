#include "connections/endpoint_list_rows.h"

#include "transport/secrets_store.h"

std::string EndpointKeyState(const EndpointStore::Endpoint& endpoint, const SecretsStore* secrets) {
    if (endpoint.auth_scheme == EndpointStore::AuthScheme::None) return "Not required";
    if (secrets && !secrets->Resolve(endpoint.secret_provider, endpoint.secret_key).empty()) return "Saved";
    return "Needs API key";
}

std::string EndpointModelsText(const EndpointStore::Endpoint& endpoint) {
    std::string text;
    for (const EndpointStore::ModelEntry& model : endpoint.models) {
        if (!model.show_in_picker || model.display_name.empty()) continue;
        if (!text.empty()) text += ", ";
        text += model.display_name;
    }
    return text;
}
