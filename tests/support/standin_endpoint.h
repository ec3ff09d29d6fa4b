#pragma once

// The connection a real window is given to reach a stand-in server.
// Header-only: tests/support does not link the transport library.

#include <string>

#include "app/chat_target.h"
#include "transport/endpoint_store.h"

namespace cvtest {

// The model id that selects the stand-in connection's one model.
inline constexpr const char* kStandinModelId = "remote:standin/test-model";

// The connection "standin" at `baseUrl`: no sign-in, tool calls in the text,
// one model "test-model".
inline EndpointStore::Endpoint StandinEndpoint(const std::string& baseUrl) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = "standin";
    endpoint.displayName = "Stand-in";
    endpoint.baseUrl = baseUrl;
    endpoint.authScheme = EndpointStore::AuthScheme::None;
    endpoint.protocol = kToolProtocolXml;
    EndpointStore::ModelEntry model;
    model.id = "test-model";
    model.displayName = "test-model";
    endpoint.models.push_back(model);
    return endpoint;
}

}  // namespace cvtest
