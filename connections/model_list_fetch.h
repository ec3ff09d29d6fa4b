#pragma once

// The connection wizard's model list: GET <base>/v1/models (for OpenRouter
// after a key check at <base>/v1/key) on a detached worker thread that posts
// one EVT_FETCH_MODELS_DONE carrying a FetchModelsResult and the generation.

#include <memory>
#include <string>
#include <vector>

#include "connections/probe_http.h"

class wxEvtHandler;

struct FetchModelsResult {
    bool ok = false;
    int status = 0;                     // of the last response received; 0 when none arrived
    std::string message;                // error sentence, empty on success; never holds the key
    std::vector<std::string> modelIds;  // ascending by byte value, each once
    // The list succeeded with a key on the OpenRouter preset (after its key
    // check) or the OpenAI preset (whose list needs a valid key).
    bool keyVerified = false;
};

// Everything the worker needs, by value: it shares nothing with the wizard.
struct FetchModelsRequest {
    wxEvtHandler* owner = nullptr;
    std::weak_ptr<bool> alive;
    std::string modelsUrl;  // base URL + "/v1/models"
    std::string authHeaderName;
    std::string authHeaderValue;
    HeaderList extraHeaders;
    int generation = 0;
    std::string apiKey;   // only to keep it out of messages
    std::string baseUrl;  // trimmed, without trailing slashes
    bool noAuth = false;
};

// One GET of a JSON document (15 s): a model list, or with `keyCheck` the
// key document.
FetchModelsResult HttpGetJson(const std::string& url, const std::string& authName,
                              const std::string& authValue, const HeaderList& extraHeaders, bool keyCheck);

// The key check when it applies, then the model list.
FetchModelsResult FetchModels(const std::string& baseUrl, const std::string& modelsUrl,
                              const std::string& authName, const std::string& authValue,
                              const HeaderList& extraHeaders, bool noAuth);

// The thread body: fetch, redact, post, release the request.
void FetchModelsThreadProc(FetchModelsRequest request);

// Starts the thread body on a detached std::thread; a failure to start
// throws std::system_error.
void StartFetchModelsThread(FetchModelsRequest request);
