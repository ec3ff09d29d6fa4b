#pragma once

// The texts of one row of the connections list, without the list: whether
// the connection has its key, and the models it shows in the picker.

#include <string>

#include "transport/endpoint_store.h"

class SecretsStore;

// "Not required" without authentication, "Saved" when the key resolves to
// a non-empty text (an environment reference only while its variable is
// set), else "Needs API key" (also without a key store).
std::string EndpointKeyState(const EndpointStore::Endpoint& endpoint, const SecretsStore* secrets);

// The display names of the models shown in the picker, in order, joined
// by ", "; an empty name adds neither text nor separator.
std::string EndpointModelsText(const EndpointStore::Endpoint& endpoint);
