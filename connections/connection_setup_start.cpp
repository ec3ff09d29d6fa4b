/*
 * Turns a provider name into the connection the wizard opens on, preferring a stored connection
 * over the preset's defaults.
 */
#include "connections/connection_setup_start.h"

#include "connections/provider_presets.h"

int ConnectionSetupPresetKind(const std::string& provider) {
    if (provider == "openai") return kPresetOpenAi;
    if (provider == "openrouter") return kPresetOpenRouter;
    if (provider == "custom") return kPresetCustom;
    return -1;
}

ConnectionSetupStart MakeConnectionSetupStart(int kind, const EndpointStore& store) {
    ConnectionSetupStart start;
    start.endpoint = MakeProviderPreset(kind);
    if (kind == kPresetCustom) {
        start.endpoint.id = "custom";
        start.endpoint.displayName = "Custom provider";
        start.endpoint.secretProvider = "custom";
    }
    // The lookup needs the final id, so the custom values are set first. A match replaces all of
    // them, so a renamed "custom" connection keeps its name.
    if (const EndpointStore::Endpoint* existing = store.Find(start.endpoint.id)) {
        start.endpoint = *existing;
        start.isNew = false;
    }
    return start;
}
