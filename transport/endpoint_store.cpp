/*
 * Keeps the list of remote connections in memory, reads it from and writes it to endpoints.json,
 * and turns one connection plus a model id into the ChatTarget that a request is sent to. Load
 * replaces the whole list; Upsert and Remove change it in memory only, and Save writes it out. A
 * failed Load fills in the defaults and blocks Save until a later Load succeeds, so the user's
 * unreadable file is not overwritten. ResolveRequest joins the stored entry with its key from
 * SecretsStore and picks the endpoint path and reasoning dialect.
 */
#include "transport/endpoint_store.h"

#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <wx/log.h>

#include "app/path_helpers.h"
#include "platform/fs.h"
#include "transport/request_safety.h"
#include "transport/responses_request.h"
#include "transport/secrets_store.h"
#include "transport/store_files.h"

const char* const kOpenAiApiHost = "api.openai.com";
const char* const kOpenRouterBaseUrl = "https://openrouter.ai/api";
const char* const kApplicationWebSite = "https://corvantis.app";

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// A null where text is expected fails the whole load with the parse message.
struct NullMember : std::runtime_error {
    NullMember() : std::runtime_error("null value") {}
};

// Text is returned as it stands and other values as their JSON text, so a number where a name is
// expected does not fail the load. Null throws NullMember, which Load turns into a load failure.
std::string TextValue(const Var& value) {
    if (value.isEmpty()) throw NullMember();
    if (value.isString()) return value.extract<std::string>();
    return StringifyJsonCompact(value);
}

// The fallback stands in for a missing key only. A key that is present but empty stays empty:
// "chat_path": "" gives an empty path, not the default one. A null value throws.
std::string ReadString(const Object::Ptr& object, const char* key, const std::string& fallback) {
    if (!object->has(key)) return fallback;
    return TextValue(object->get(key));
}

// Booleans as JSON booleans; numbers by zero test; strings false when empty,
// "0" or "false". Anything else leaves the default.
void ReadFlag(const Object::Ptr& object, const char* key, bool* flag) {
    if (!object->has(key)) return;
    try {
        const Var value = object->get(key);
        // Unlike text members, a null flag is harmless and keeps the default.
        if (value.isEmpty()) return;
        if (value.type() == typeid(bool)) {
            *flag = value.extract<bool>();
        } else if (value.isString()) {
            // Any other text counts as true, so "FALSE" gives false but "no" gives true.
            const std::string text = ToLowerCopy(value.extract<std::string>());
            *flag = !(text.empty() || text == "0" || text == "false");
        } else if (value.isNumeric()) {
            *flag = value.convert<double>() != 0;
        }
    } catch (...) {
    }
}

// These words must match the ones ReadEndpoint compares with, or a saved scheme would come back as
// bearer.
const char* AuthSchemeText(EndpointStore::AuthScheme scheme) {
    switch (scheme) {
        case EndpointStore::AuthScheme::XApiKey:
            return "x-api-key";
        case EndpointStore::AuthScheme::None:
            return "none";
        default:
            return "bearer";
    }
}

bool IsResponsesChatPath(const std::string& path) {
    return IsResponsesPath(path);
}

// Host of a base URL, read loosely: scheme, path, user information and port
// removed, lower case.
std::string LooseHost(const std::string& url) {
    std::string rest = url;
    const size_t scheme = rest.find("://");
    if (rest.size() > 2 && scheme != std::string::npos) rest = rest.substr(scheme + 3);
    const size_t cut = rest.find_first_of("/?#");
    if (cut != std::string::npos) rest.resize(cut);
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) rest.resize(colon);
    return ToLowerCopy(rest);
}

// Builds one entry from its JSON object, filling missing members with defaults. An entry without
// an id comes back with an empty id, which tells Load to skip it. NullMember from any text member
// passes through to Load and fails the whole file.
EndpointStore::Endpoint ReadEndpoint(const Object::Ptr& object) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = ReadString(object, "id", std::string());
    if (endpoint.id.empty()) return endpoint;
    endpoint.displayName = ReadString(object, "display_name", endpoint.id);
    endpoint.baseUrl = ReadString(object, "base_url", std::string());
    endpoint.chatPath = ReadString(object, "chat_path", "/v1/chat/completions");
    const std::string scheme = ReadString(object, "auth_scheme", "bearer");
    // The comparison is exact, and a missing or unknown scheme becomes Bearer, so such a
    // connection needs a key before it can be used.
    endpoint.authScheme = scheme == "x-api-key" ? EndpointStore::AuthScheme::XApiKey
                          : scheme == "none"    ? EndpointStore::AuthScheme::None
                                                : EndpointStore::AuthScheme::Bearer;
    endpoint.secretProvider = ReadString(object, "secret_provider", endpoint.id);
    endpoint.secretKey = ReadString(object, "secret_key", "api_key");
    endpoint.protocol =
        ReadString(object, "protocol", "native") == "xml" ? kToolProtocolXml : kToolProtocolNative;
    endpoint.reasoningDialect = ReadString(object, "reasoning_dialect", std::string());
    // getObject and getArray give a null pointer when the member is missing or has another type,
    // so a malformed header or model list is ignored without failing the load.
    if (Object::Ptr headers = object->getObject("extra_headers")) {
        std::vector<std::string> names;
        headers->getNames(names);
        // Sorting gives the headers a fixed order that does not depend on how the JSON object
        // stores its names.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const Var value = headers->get(name);
            if (value.isEmpty()) continue;  // a header without text is dropped
            endpoint.extraHeaders.emplace_back(name, TextValue(value));
        }
    }
    if (Array::Ptr models = object->getArray("models")) {
        for (size_t i = 0; i < models->size(); ++i) {
            const Var element = models->get(static_cast<unsigned int>(i));
            // A null element fails the load, while an element of another wrong type, such as a
            // number, is only skipped. The same split holds for a model's id: null fails, missing
            // or empty skips the model.
            if (element.isEmpty()) throw NullMember();
            if (element.type() != typeid(Object::Ptr)) continue;
            Object::Ptr model = element.extract<Object::Ptr>();
            EndpointStore::ModelEntry entry;
            if (!model->has("id")) continue;
            entry.id = TextValue(model->get("id"));
            if (entry.id.empty()) continue;
            entry.displayName = ReadString(model, "display_name", entry.id);
            ReadFlag(model, "image_output", &entry.imageOutput);
            ReadFlag(model, "no_tools", &entry.noTools);
            ReadFlag(model, "show_in_picker", &entry.showInPicker);
            endpoint.models.push_back(std::move(entry));
        }
    }
    return endpoint;
}

}  // namespace

std::string EndpointStore::FilePath() {
    return StoreFilePath("endpoints.json");
}

// Replaces the list with a single built-in connection. Nothing is written to disk here; the file
// first appears when Save is called.
void EndpointStore::SeedDefaults() {
    m_endpoints.clear();
    Endpoint openRouter;
    openRouter.id = "openrouter";
    openRouter.displayName = "OpenRouter";
    openRouter.baseUrl = kOpenRouterBaseUrl;
    openRouter.chatPath = "/v1/chat/completions";
    openRouter.authScheme = AuthScheme::Bearer;
    openRouter.secretProvider = "openrouter";
    openRouter.secretKey = "api_key";
    openRouter.protocol = kToolProtocolNative;
    openRouter.extraHeaders = {{"HTTP-Referer", kApplicationWebSite}, {"X-Title", "Corvantis"}};
    openRouter.models = {{"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6", false, false, true},
                         {"openai/gpt-4o-mini", "GPT-4o mini", false, false, true}};
    m_endpoints.push_back(std::move(openRouter));
}

// Common exit for each way Load can fail. It leaves a usable default list, records the reason and
// the backup's path, and returns false so that Load can return its result directly. Setting
// m_loadFailed is what keeps these defaults from being saved over the user's file.
bool EndpointStore::OnLoadFailure(const std::string& sentence) {
    SeedDefaults();
    m_loadFailed = true;
    m_loadError = sentence;
    m_backupPath = BackupUnreadableFile(FilePath());
    wxLogWarning("EndpointStore: %s; saving is disabled until this is resolved.", Utf8ToWx(sentence));
    return false;
}

bool EndpointStore::Load() {
    m_endpoints.clear();
    // The failure state of an earlier attempt is cleared first, so a successful reload enables
    // Save again.
    m_loadFailed = false;
    m_loadError.clear();
    m_backupPath.clear();
    const std::string path = FilePath();
    // No file, or an empty one, counts as a first start: the defaults are used and Load succeeds.
    // A file that exists but cannot be read is a failure, since its contents would be lost by a
    // later Save.
    if (!platform::PathExists(path)) {
        SeedDefaults();
        return true;
    }
    std::string text;
    if (!platform::ReadWholeFile(path, text)) return OnLoadFailure("endpoints.json could not be read");
    if (text.empty()) {
        SeedDefaults();
        return true;
    }
    try {
        Poco::JSON::Parser parser;
        const Var root = parser.parse(text);
        if (root.type() != typeid(Object::Ptr)) return OnLoadFailure("endpoints.json is not a JSON object");
        Object::Ptr object = root.extract<Object::Ptr>();
        // A valid object without this member means an empty list, and no defaults are added.
        if (!object->has("endpoints")) return true;
        Array::Ptr list = object->getArray("endpoints");
        if (!list) {
            // getArray returned null both for a null member and for one of another type; isNull
            // tells them apart for the message.
            if (object->isNull("endpoints"))
                return OnLoadFailure("endpoints.json could not be parsed (null value)");
            return OnLoadFailure("endpoints.json has a malformed \"endpoints\" list");
        }
        // Entries are gathered apart and moved into m_endpoints only once the whole list has been
        // read, so a bad entry halfway leaves no partial list.
        std::vector<Endpoint> loaded;
        for (size_t i = 0; i < list->size(); ++i) {
            const Var element = list->get(static_cast<unsigned int>(i));
            if (element.isEmpty()) throw NullMember();
            if (element.type() != typeid(Object::Ptr))
                return OnLoadFailure("endpoints.json has a malformed connection entry");
            Endpoint endpoint = ReadEndpoint(element.extract<Object::Ptr>());
            // Skipped entries are not remembered, so the next Save writes the file without them.
            // Duplicate ids are kept, and Find then returns the first.
            if (endpoint.id.empty()) continue;
            loaded.push_back(std::move(endpoint));
        }
        m_endpoints = std::move(loaded);
    } catch (const Poco::JSON::JSONException&) {
        // The handlers run from specific to general: JSONException is a Poco::Exception, and both
        // that and NullMember are std::exceptions, so another order would hide the more exact
        // messages.
        return OnLoadFailure("endpoints.json could not be parsed (JSON syntax error)");
    } catch (const NullMember&) {
        return OnLoadFailure("endpoints.json could not be parsed (null value)");
    } catch (const Poco::Exception& e) {
        return OnLoadFailure(std::string("endpoints.json could not be parsed (") + e.name() + ")");
    } catch (const std::exception&) {
        return OnLoadFailure("endpoints.json could not be parsed (unexpected error)");
    }
    return true;
}

bool EndpointStore::Save() {
    // Refuses without touching the file, because the list in memory holds the defaults and not
    // what the user had stored.
    if (m_loadFailed) return false;
    Object::Ptr root = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
    root->set("version", 1);
    Array::Ptr list = new Array;
    for (const Endpoint& endpoint : m_endpoints) {
        Object::Ptr object = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
        object->set("id", endpoint.id);
        object->set("display_name", endpoint.displayName);
        object->set("base_url", endpoint.baseUrl);
        object->set("chat_path", endpoint.chatPath);
        object->set("auth_scheme", std::string(AuthSchemeText(endpoint.authScheme)));
        object->set("secret_provider", endpoint.secretProvider);
        object->set("secret_key", endpoint.secretKey);
        object->set("protocol", std::string(endpoint.protocol == kToolProtocolXml ? "xml" : "native"));
        // Optional members are left out when empty; ReadEndpoint reads a missing one back as
        // empty.
        if (!endpoint.reasoningDialect.empty()) object->set("reasoning_dialect", endpoint.reasoningDialect);
        if (!endpoint.extraHeaders.empty()) {
            Object::Ptr headers = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
            for (const auto& header : endpoint.extraHeaders)
                if (!header.first.empty()) headers->set(header.first, header.second);
            object->set("extra_headers", headers);
        }
        Array::Ptr models = new Array;
        for (const ModelEntry& model : endpoint.models) {
            Object::Ptr entry = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
            entry->set("id", model.id);
            entry->set("display_name", model.displayName);
            // Each flag is written only when it differs from the value a missing member is taken
            // to have. ReadFlag leaves ModelEntry's own default in that case, so these conditions
            // must stay in step with those defaults.
            if (model.imageOutput) entry->set("image_output", true);
            if (model.noTools) entry->set("no_tools", true);
            if (!model.showInPicker) entry->set("show_in_picker", false);
            models->add(entry);
        }
        object->set("models", models);
        list->add(object);
    }
    root->set("endpoints", list);
    std::ostringstream out;
    root->stringify(out, 2);
    return WriteStoreFile(FilePath(), out.str());
}

// Matches the id exactly and returns null when there is none. The pointer leads into m_endpoints,
// so it must not be kept across Load, Upsert or Remove.
const EndpointStore::Endpoint* EndpointStore::Find(const std::string& id) const {
    for (const Endpoint& endpoint : m_endpoints)
        if (endpoint.id == id) return &endpoint;
    return nullptr;
}

// An existing entry is replaced as a whole and keeps its place in the list; a new one goes to the
// end.
void EndpointStore::Upsert(const Endpoint& endpoint) {
    for (Endpoint& existing : m_endpoints) {
        if (existing.id == endpoint.id) {
            existing = endpoint;
            return;
        }
    }
    m_endpoints.push_back(endpoint);
}

// Erases each entry with this id, duplicates included; an unknown id changes nothing.
void EndpointStore::Remove(const std::string& id) {
    m_endpoints.erase(std::remove_if(m_endpoints.begin(), m_endpoints.end(),
                                     [&](const Endpoint& endpoint) { return endpoint.id == id; }),
                      m_endpoints.end());
}

// Fills `target` only on success: the result is built in a local and moved out at the end, so on
// failure the caller's target is unchanged and `error` holds a sentence for the user.
bool EndpointStore::ResolveRequest(const std::string& connectionId, const std::string& modelId,
                                   const SecretsStore& secrets, ChatTarget& target,
                                   std::string& error) const {
    const Endpoint* endpoint = Find(connectionId);
    if (!endpoint) {
        error = "Unknown remote endpoint: " + connectionId;
        return false;
    }
    if (modelId.empty()) {
        error = "No model id given for endpoint '" + endpoint->displayName + "'.";
        return false;
    }
    std::string key;
    // A connection with scheme None is never asked for a key. For the others an empty key counts
    // as missing and stops the request here, before anything is sent.
    if (endpoint->authScheme != AuthScheme::None) {
        key = secrets.Resolve(endpoint->secretProvider, endpoint->secretKey);
        if (key.empty()) {
            error =
                "No API key for '" + endpoint->displayName +
                "'. Open Settings -> Remote Endpoints, edit the endpoint, and paste the key into its API key "
                "field (connection \"" +
                endpoint->secretProvider + "\", key \"" + endpoint->secretKey + "\").";
            return false;
        }
    }

    ChatTarget resolved;
    resolved.baseUrl = endpoint->baseUrl;
    resolved.chatPath = endpoint->chatPath;
    // The scheme decides TLS whatever its letter case.
    resolved.useTls = UrlSchemeIsHttps(endpoint->baseUrl);
    resolved.isLocal = false;
    resolved.m_toolProtocol = endpoint->protocol;
    resolved.modelId = modelId;
    resolved.extraHeaders = endpoint->extraHeaders;
    if (endpoint->authScheme == AuthScheme::Bearer) {
        resolved.authHeaderName = "Authorization";
        resolved.authHeaderValue = "Bearer " + key;
    } else if (endpoint->authScheme == AuthScheme::XApiKey) {
        resolved.authHeaderName = "x-api-key";
        resolved.authHeaderValue = key;
    }

    const std::string dialect = ToLowerCopy(endpoint->reasoningDialect);
    if (dialect == "openai")
        resolved.reasoningDialect = kReasoningOpenAi;
    else if (dialect == "openrouter")
        resolved.reasoningDialect = kReasoningOpenRouter;
    else if (dialect == "template")
        resolved.reasoningDialect = kReasoningTemplate;
    else
        resolved.reasoningDialect =
            LooseHost(endpoint->baseUrl) == kOpenAiApiHost ? kReasoningOpenAi : kReasoningOpenRouter;

    // A model that is not listed is still accepted; it just keeps ChatTarget's default flags.
    for (const ModelEntry& model : endpoint->models) {
        if (model.id == modelId) {
            resolved.imageOutput = model.imageOutput;
            resolved.noTools = model.noTools;
            break;
        }
    }
    // Models with image output stay on the configured path; others may be moved to the Responses
    // endpoint.
    if (!resolved.imageOutput)
        resolved.chatPath = ChooseChatPath(endpoint->baseUrl, endpoint->chatPath, modelId);
    // Judged from the final path, so it has to follow the choice above. A Responses request then
    // takes the OpenAI dialect even when the entry names another.
    resolved.useResponses = IsResponsesChatPath(resolved.chatPath);
    if (resolved.useResponses) resolved.reasoningDialect = kReasoningOpenAi;
    target = std::move(resolved);
    return true;
}

// Switches from chat completions to the Responses path only for the OpenAI API host and only for
// the known paths below. In each other case the configured path is returned unchanged.
std::string ChooseChatPath(const std::string& baseUrl, const std::string& chatPath,
                           const std::string& modelId) {
    if (IsResponsesChatPath(chatPath) || modelId.empty()) return chatPath;
    const std::string lower = ToLowerCopy(modelId);
    // Matched anywhere in the id in lower case, so "gpt-4o-audio-preview" stays on chat
    // completions because it contains "audio".
    for (const char* word : {"audio", "search-preview", "realtime", "instruct"})
        if (lower.find(word) != std::string::npos) return chatPath;
    std::string host;
    try {
        // An address that cannot be parsed throws and keeps the configured path. Without a scheme,
        // "api.openai.com" is parsed as a path with no host, so it is not switched either,
        // although LooseHost would recognise it.
        Poco::URI uri(baseUrl);
        host = ToLowerCopy(uri.getHost());
    } catch (...) {
        return chatPath;
    }
    if (host != kOpenAiApiHost) return chatPath;
    if (chatPath == "/v1/chat/completions" || chatPath == "/v1/chat/completions/") return "/v1/responses";
    if (chatPath == "/chat/completions" || chatPath == "/chat/completions/") return "/responses";
    return chatPath;
}
