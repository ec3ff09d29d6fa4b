#pragma once

// Writing one connection and its API key: the key first, then the
// connection; when the connection cannot be written both stores go back to
// what they held, the key's file rewritten with the previous secret (absent,
// an environment reference or a value).

#include <string>

#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

enum class EndpointSaveOutcome {
    kSaved,
    kKeyNotSaved,       // the key file could not be written; nothing else was touched
    kRestored,          // the connection could not be written; both stores restored
    kKeyRestoreFailed,  // as kRestored, but the key file could not be rewritten
};

// `key` empty writes no key (no authentication, or a saved key reused).
// `secrets` may be null only when `key` is empty.
EndpointSaveOutcome SaveEndpointWithRollback(EndpointStore& endpoints, SecretsStore* secrets,
                                             const EndpointStore::Endpoint& endpoint, const std::string& key);

// The status line for a failed save; empty for kSaved.
std::string EndpointSaveMessage(EndpointSaveOutcome outcome);

// Adding a connection whose id the store already holds, when that stored
// connection is not the one the wizard loaded, replaces it: ask first.
bool NeedsReplaceQuestion(bool isNew, const EndpointStore& endpoints, const std::string& id,
                          const std::string& loadedId);
