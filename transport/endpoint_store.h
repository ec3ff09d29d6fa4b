#pragma once

// The user's remote AI connections, kept in endpoints.json in the user data
// folder, and the resolution of a connection and model into the ChatTarget
// of one request. GUI thread only; a worker receives the resolved target by
// value.

#include <string>
#include <utility>
#include <vector>

#include "app/chat_target.h"

class SecretsStore;

class EndpointStore {
public:
    enum class AuthScheme : int { Bearer = 0, XApiKey = 1, None = 2 };

    struct ModelEntry {
        std::string id;
        std::string displayName;
        bool imageOutput = false;
        bool noTools = false;
        bool showInPicker = true;
    };

    struct Endpoint {
        std::string id;
        std::string displayName;
        std::string baseUrl;
        std::string chatPath = "/v1/chat/completions";
        AuthScheme authScheme = AuthScheme::Bearer;
        std::string secretProvider;
        std::string secretKey = "api_key";
        ToolProtocol protocol = kToolProtocolNative;
        std::vector<std::pair<std::string, std::string>> extraHeaders;
        std::vector<ModelEntry> models;
        std::string reasoningDialect;
    };

    static std::string FilePath();

    bool Load();
    bool Save();

    const Endpoint* Find(const std::string& id) const;
    void Upsert(const Endpoint& endpoint);
    void Remove(const std::string& id);

    // Fills `target` for one request; on failure leaves it unchanged and puts
    // one sentence into `error`.
    bool ResolveRequest(const std::string& connectionId, const std::string& modelId,
                        const SecretsStore& secrets, ChatTarget& target, std::string& error) const;

    void SeedDefaults();
    bool OnLoadFailure(const std::string& sentence);

    std::vector<Endpoint> m_endpoints;
    bool m_loadFailed = false;
    std::string m_loadError;
    std::string m_backupPath;
};

// The chat path to use for a model on a connection: the OpenAI API host
// moves plain chat models to its Responses path.
std::string ChooseChatPath(const std::string& baseUrl, const std::string& chatPath,
                           const std::string& modelId);

// Hosts and addresses the store compares against or seeds with.
extern const char* const kOpenAiApiHost;       // "api.openai.com"
extern const char* const kOpenRouterBaseUrl;   // "https://openrouter.ai/api"
extern const char* const kApplicationWebSite;  // sent as "HTTP-Referer"
