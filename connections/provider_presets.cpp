/*
 * Builds ready-made endpoint records for the wizard and picks free ids for further custom entries.
 * The two service addresses come from one process-wide pair of overrides, read under a mutex each
 * time a preset is made, so a change reaches later presets but not endpoints already returned. For
 * a custom connection, the preset is made first and then renamed against the store.
 */
#include "connections/provider_presets.h"

#include <mutex>

namespace {

struct PresetOverrides {
    std::mutex mutex;
    std::string openAi;
    std::string openRouter;
};

// The static is built on first use, and the language makes that construction thread-safe, so the
// mutex exists before anyone locks it.
PresetOverrides& Overrides() {
    static PresetOverrides overrides;
    return overrides;
}

}  // namespace

std::string OpenAiPresetBaseUrl() {
    PresetOverrides& o = Overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.openAi.empty()) return o.openAi;
    return std::string("https://") + kOpenAiApiHost;
}

std::string OpenRouterPresetBaseUrl() {
    PresetOverrides& o = Overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.openRouter.empty()) return o.openRouter;
    return kOpenRouterBaseUrl;
}

// Both texts change under one lock, but the two getters lock separately, so a reader that calls
// both may get one old and one new address.
void SetPresetBaseUrls(const std::string& openAi, const std::string& openRouter) {
    PresetOverrides& o = Overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.openAi = openAi;
    o.openRouter = openRouter;
}

EndpointStore::Endpoint MakeProviderPreset(int kind) {
    EndpointStore::Endpoint endpoint;
    endpoint.chatPath = "/v1/chat/completions";
    endpoint.secretKey = "api_key";
    endpoint.authScheme = EndpointStore::AuthScheme::Bearer;
    endpoint.protocol = kToolProtocolNative;
    if (kind == kPresetOpenAi) {
        endpoint.id = "openai";
        endpoint.displayName = "OpenAI";
        endpoint.baseUrl = OpenAiPresetBaseUrl();
        endpoint.secretProvider = "openai";
    } else if (kind == kPresetOpenRouter) {
        endpoint.id = "openrouter";
        endpoint.displayName = "OpenRouter";
        endpoint.baseUrl = OpenRouterPresetBaseUrl();
        endpoint.secretProvider = "openrouter";
        endpoint.extraHeaders = {{"HTTP-Referer", kApplicationWebSite}, {"X-Title", "Corvantis"}};
    }
    // For a kind matched by neither branch, id, name, base URL and key provider keep the Endpoint
    // type's own defaults.
    return endpoint;
}

void NameNewCustomConnection(EndpointStore::Endpoint& preset, const EndpointStore& store) {
    const std::string id = preset.id;
    if (!store.Find(id)) return;
    // Each candidate is built from the original id, so suffixes never pile up: with "custom" and
    // "custom_2" stored, 2 is skipped and 3 gives "custom_3".
    for (int n = 2;; ++n) {
        const std::string candidate = id + "_" + std::to_string(n);
        if (store.Find(candidate)) continue;
        preset.id = candidate;
        preset.displayName += " " + std::to_string(n);
        preset.secretProvider = candidate;
        return;
    }
}

std::string NormalizeChatPath(std::string path) {
    if (path.empty()) return "/v1/chat/completions";
    if (path.front() != '/') path.insert(path.begin(), '/');
    return path;
}
