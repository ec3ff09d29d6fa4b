/*
 * Fetches a model list on a worker thread and reports it as an event. StartFetchModelsThread moves
 * the request into the thread, where FetchModels makes one or two calls to HttpGetJson. HTTP and
 * parsing errors come back as a result with ok false and a message, not as exceptions.
 * FetchModelsThreadProc redacts that message before it logs it or posts the result, and code added
 * there has to keep this order.
 */
#include "connections/model_list_fetch.h"

#include <exception>
#include <set>
#include <thread>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <wx/event.h>

#include "app/events.h"
#include "app/path_helpers.h"
#include "connections/provider_presets.h"
#include "platform/worker_count.h"
#include "transport/transport_log.h"

namespace {

constexpr size_t kGetReserveBytes = 65536;
constexpr size_t kGetChunkBytes = 8192;
// The read loop goes on while the body is at or below this size. With full chunks of 8192 bytes
// the 512th brings it to 4194304, one byte over, and reading stops.
constexpr size_t kGetReadLimitBytes = 4194303;
constexpr size_t kShortBodyBytes = 300;

void ReadModelList(const Poco::JSON::Object::Ptr& object, FetchModelsResult& result) {
    Poco::JSON::Array::Ptr data = object->getArray("data");
    if (!data) {
        result.message = "Response has no \"data\" array - not an OpenAI-compatible /v1/models endpoint?";
        return;
    }
    // The set both sorts and removes duplicates: "b", "a", "b" becomes "a", "b".
    std::set<std::string> ids;
    for (size_t i = 0; i < data->size(); ++i) {
        Poco::JSON::Object::Ptr model = data->getObject(static_cast<unsigned int>(i));
        if (!model || !model->has("id")) continue;
        std::string id;
        try {
            id = model->get("id").convert<std::string>();
        } catch (...) {
            continue;  // an id that is no text skips only its model
        }
        if (!id.empty()) ids.insert(RepairUtf8(id));
    }
    result.modelIds.assign(ids.begin(), ids.end());
    // Reached for an empty array too, so a service with no models counts as a success with no ids.
    result.ok = true;
}

}  // namespace

FetchModelsResult HttpGetJson(const std::string& url, const std::string& authName,
                              const std::string& authValue, const HeaderList& extraHeaders, bool keyCheck) {
    FetchModelsResult result;
    // Declared outside the try block so that the catch can still report the status when reading or
    // parsing the body throws: a 200 with broken JSON keeps its 200.
    ProbeExchange exchange;
    try {
        ProbeExchangeRequest ask;
        ask.url = url;
        ask.authName = authName;
        ask.authValue = authValue;
        ask.extraHeaders = extraHeaders;
        ask.timeoutSeconds = 15;
        ask.reserveBytes = kGetReserveBytes;
        ask.chunkBytes = kGetChunkBytes;
        ask.readLimitBytes = kGetReadLimitBytes;
        RunProbeExchange(ask, exchange);
        result.status = exchange.status;
        if (exchange.status != 200) {
            result.message = "HTTP " + std::to_string(exchange.status) + " " + exchange.reason;
            // A body of up to 300 bytes is added to the message; a longer one, such as a whole
            // error page, is left out.
            if (!exchange.body.empty() && exchange.body.size() <= kShortBodyBytes)
                result.message += " - " + exchange.body;
            return result;
        }
        Poco::JSON::Parser parser;
        // JSON whose top level is an array makes extract throw, so it is reported by the catch
        // below and not by the null check.
        Poco::JSON::Object::Ptr object = parser.parse(exchange.body).extract<Poco::JSON::Object::Ptr>();
        if (!object) {
            result.message = "Unexpected response (not a JSON object).";
            return result;
        }
        if (keyCheck) {
            Poco::JSON::Object::Ptr data = object->getObject("data");
            if (data && data->has("label")) {
                result.ok = true;
                result.keyVerified = true;
            } else {
                result.message = "The key check returned an unexpected response.";
            }
            return result;
        }
        ReadModelList(object, result);
    } catch (const std::exception& e) {
        result.ok = false;
        result.status = exchange.status;
        result.modelIds.clear();
        result.message = ProbeErrorText(e);
    }
    return result;
}

FetchModelsResult FetchModels(const std::string& baseUrl, const std::string& modelsUrl,
                              const std::string& authName, const std::string& authValue,
                              const HeaderList& extraHeaders, bool noAuth) {
    // Compared as exact text, so a base URL that differs from the preset by a trailing slash or a
    // capital letter counts as another service and gets no key check.
    const bool openRouter = baseUrl == OpenRouterPresetBaseUrl();
    const bool openAi = baseUrl == OpenAiPresetBaseUrl();
    if (openRouter && !noAuth) {
        FetchModelsResult key = HttpGetJson(baseUrl + "/v1/key", authName, authValue, extraHeaders, true);
        // A failed key check ends the fetch with its own message, and the list is not requested.
        // On this preset a successful list below therefore implies that the key has passed.
        if (!key.ok) {
            key.modelIds.clear();
            key.keyVerified = false;
            return key;
        }
    }
    FetchModelsResult list = HttpGetJson(modelsUrl, authName, authValue, extraHeaders, false);
    list.keyVerified = list.ok && !noAuth && (openRouter || openAi);
    return list;
}

void FetchModelsThreadProc(FetchModelsRequest request) {
    FetchModelsResult result;
    try {
        result = FetchModels(request.baseUrl, request.modelsUrl, request.authHeaderName,
                             request.authHeaderValue, request.extraHeaders, request.noAuth);
    } catch (const std::exception& e) {
        // Starts from a fresh result so that nothing half filled is posted with the error.
        result = FetchModelsResult();
        result.message = ProbeErrorText(e);
    }
    result.message = SafeWorkerText(result.message, request.apiKey, request.authHeaderValue);
    // The URL is redacted as well, since it goes into the log and may itself contain the key.
    const std::string where = SafeWorkerText(request.modelsUrl, request.apiKey, request.authHeaderValue);
    if (result.ok)
        TransportLogInfo("connections: model list from " + where + ": " +
                         std::to_string(result.modelIds.size()) + " models");
    else
        TransportLogWarning("connections: model list from " + where + " failed: " + result.message);

    auto* event = new wxThreadEvent(EVT_FETCH_MODELS_DONE, wxID_ANY);
    event->SetPayload(result);
    // The generation goes back with the answer, so the receiver can tell which request it belongs
    // to.
    event->SetExtraLong(request.generation);
    PostToAliveHandler(request.owner, request.alive, event);
}

void StartFetchModelsThread(FetchModelsRequest request) {
    // Counted from here, so an exit that begins before the thread runs
    // still waits for it.
    auto scope = std::make_shared<platform::WorkerScope>();
    // The captured scope lives as long as the thread's function, which keeps the worker counted
    // until it is done. The lambda is mutable because request is moved out of its capture.
    std::thread([scope, request = std::move(request)]() mutable {
        FetchModelsThreadProc(std::move(request));
    }).detach();
}
