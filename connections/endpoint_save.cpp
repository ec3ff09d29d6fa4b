/*
 * Saves a connection and its key as one step across two separately written stores. The key is
 * written first, and a failure there ends the save before the endpoints are touched. If the
 * endpoint write then fails, both stores are put back from copies taken beforehand, and the
 * outcome says whether the key file could be rewritten too.
 */
#include "connections/endpoint_save.h"

#include <optional>

#include "transport/transport_log.h"

namespace {

// Undoes a key change in memory only; the caller decides whether to save. The kind matters:
// restoring an environment reference through SetValue would store it as a literal key.
void RestoreSecret(SecretsStore& secrets, const std::string& provider, const std::string& name, bool had,
                   const SecretsStore::SecretInfo& info) {
    if (!had)
        secrets.Remove(provider, name);
    else if (info.isEnvRef)
        secrets.SetEnvReference(provider, name, info.value);
    else
        secrets.SetValue(provider, name, info.value);
}

}  // namespace

EndpointSaveOutcome SaveEndpointWithRollback(EndpointStore& endpoints, SecretsStore* secrets,
                                             const EndpointStore::Endpoint& endpoint,
                                             const std::string& key) {
    std::optional<EndpointStore::Endpoint> previous;
    // Kept by value, so the old settings outlive the Upsert below.
    if (const EndpointStore::Endpoint* found = endpoints.Find(endpoint.id)) previous = *found;

    const std::string& provider = endpoint.secretProvider;
    const std::string& name = endpoint.secretKey;
    const bool writeKey = !key.empty() && secrets != nullptr;
    bool had = false;
    SecretsStore::SecretInfo info;
    if (writeKey) {
        // The old secret has to be read before SetValue replaces it.
        had = secrets->Describe(provider, name, info);
        secrets->SetValue(provider, name, key);
        if (!secrets->Save()) {
            // The write failed, so putting memory back is enough and no second Save is tried.
            RestoreSecret(*secrets, provider, name, had, info);
            TransportLogWarning("connections: could not write the key " + provider + "/" + name);
            return EndpointSaveOutcome::kKeyNotSaved;
        }
    }

    endpoints.Upsert(endpoint);
    if (endpoints.Save()) {
        TransportLogInfo("connections: saved connection " + endpoint.id);
        return EndpointSaveOutcome::kSaved;
    }

    // A connection that did not exist before is removed, not left behind half saved.
    if (previous)
        endpoints.Upsert(*previous);
    else
        endpoints.Remove(endpoint.id);
    // Stays true when no key was written, so a failed endpoint write alone reports kRestored.
    bool restored = true;
    if (writeKey) {
        RestoreSecret(*secrets, provider, name, had, info);
        restored = secrets->Save();
    }
    TransportLogWarning("connections: could not write connection " + endpoint.id +
                        (restored ? "; previous key restored" : "; the previous key could not be rewritten"));
    return restored ? EndpointSaveOutcome::kRestored : EndpointSaveOutcome::kKeyRestoreFailed;
}

std::string EndpointSaveMessage(EndpointSaveOutcome outcome) {
    switch (outcome) {
        case EndpointSaveOutcome::kSaved:
            return std::string();
        case EndpointSaveOutcome::kKeyNotSaved:
            return "Could not save the API key. Connection settings were not changed. Check the data folder "
                   "is "
                   "writable.";
        case EndpointSaveOutcome::kRestored:
            return "Could not save the connection. Previous settings and key were restored. Check the data "
                   "folder "
                   "is writable.";
        case EndpointSaveOutcome::kKeyRestoreFailed:
            return "Could not save the connection or restore the previous key on disk. Check service keys "
                   "before "
                   "restarting.";
    }
    // Reached only by a value outside the enumerators.
    return std::string();
}

// With "a" in the store, adding "a" after loading "b" asks; adding "a" after loading "a" does not,
// and neither does editing.
bool NeedsReplaceQuestion(bool isNew, const EndpointStore& endpoints, const std::string& id,
                          const std::string& loadedId) {
    return isNew && endpoints.Find(id) != nullptr && loadedId != id;
}
