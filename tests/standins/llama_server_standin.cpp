// A stand-in llama-server as its own process, for window tests of the local
// model paths. It binds a free loopback port, prints "PORT <n>" on stdout
// once it listens, and serves what the application asks of llama-server:
//   GET  /health               {"status":"ok"}
//   GET  /props                generation settings, slot count, model path
//   GET  /slots                the one slot
//   POST /v1/chat/completions  streamed (SSE) or not, with llama-server
//                              "timings" and "usage"
// It keeps one slot whose cache holds the last prompt: a request whose
// "cache_prompt" is true (the server's default) reuses the common prefix
// and reports it as cache_n; with false the whole prompt is processed.
// Tokens are counted as 4 bytes of prompt text each.
//
// Options:
//   --record-dir DIR     write chat bodies as body_<n>.json, and one
//                        "METHOD target" line per request to requests.txt
//   --lifetime-ms N      exit after N ms (default 120000)
//   --token-delay-ms D   pause before each generated token
//   --tokens N           tokens generated when the body sets no max_tokens (16)
//   --model-path P       the loaded model reported by /props and /slots
//   --n-ctx N            context size (default 8192)
//   --fail-request K     the K-th chat request answers 500

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "tests/support/openai_standin.h"

namespace {

constexpr int kBytesPerToken = 4;
// Fixed speeds, so that reports are predictable: 0.5 ms per prompt token
// (2000 tok/s) and 20 ms per generated token (50 tok/s).
constexpr double kPromptMsPerToken = 0.5;
constexpr double kPredictedMsPerToken = 20.0;

struct Settings {
    std::string recordDir;
    int lifetimeMs = 120000;
    int tokenDelayMs = 0;
    int defaultTokens = 16;
    std::string modelPath = "/models/standin-model.gguf";
    int nCtx = 8192;
    int failRequest = 0;
};

struct SlotState {
    std::mutex mutex;
    std::string cachedPrompt;  // what the slot's KV cache holds
    int chatRequests = 0;
    int lastPromptTokens = 0;
};

std::string FormatMs(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

cvtest::StandinReply JsonReply(int status, const std::string& body) {
    cvtest::StandinReply reply;
    reply.status = status;
    reply.reason = status == 200   ? "OK"
                   : status == 404 ? "Not Found"
                   : status == 400 ? "Bad Request"
                                   : "Error";
    reply.contentType = "application/json; charset=utf-8";
    reply.framing = cvtest::StandinReply::Framing::kContentLength;
    reply.steps.push_back({body, 0, 1});
    return reply;
}

cvtest::StandinReply ErrorReply(int status, const std::string& message, const std::string& type) {
    return JsonReply(status, "{\"error\":{\"code\":" + std::to_string(status) + ",\"message\":" +
                                 cvtest::JsonQuote(message) + ",\"type\":\"" + type + "\"}}");
}

// The text the slot would tokenize: every message's role and content.
std::string PromptText(const Poco::JSON::Object::Ptr& body) {
    std::string text;
    Poco::JSON::Array::Ptr messages = body->getArray("messages");
    if (!messages) return text;
    for (size_t i = 0; i < messages->size(); ++i) {
        Poco::JSON::Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
        if (!message) continue;
        text += "<|" + message->optValue<std::string>("role", "") + "|>";
        const Poco::Dynamic::Var content = message->get("content");
        if (content.isString())
            text += content.extract<std::string>();
        else if (!content.isEmpty())
            text += content.toString();
    }
    return text;
}

size_t CommonPrefix(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

struct Generation {
    int promptTokens = 0;
    int cacheN = 0;
    int promptN = 0;
    int predictedN = 0;
    bool hitLimit = false;
};

std::string TimingsJson(const Generation& g) {
    const double promptMs = g.promptN * kPromptMsPerToken;
    const double predictedMs = g.predictedN * kPredictedMsPerToken;
    const double promptPerSecond = promptMs > 0 ? g.promptN * 1000.0 / promptMs : 0;
    const double predictedPerSecond = predictedMs > 0 ? g.predictedN * 1000.0 / predictedMs : 0;
    return "{\"cache_n\":" + std::to_string(g.cacheN) + ",\"prompt_n\":" + std::to_string(g.promptN) +
           ",\"prompt_ms\":" + FormatMs(promptMs) +
           ",\"prompt_per_token_ms\":" + FormatMs(kPromptMsPerToken) +
           ",\"prompt_per_second\":" + FormatMs(promptPerSecond) +
           ",\"predicted_n\":" + std::to_string(g.predictedN) + ",\"predicted_ms\":" + FormatMs(predictedMs) +
           ",\"predicted_per_token_ms\":" + FormatMs(kPredictedMsPerToken) +
           ",\"predicted_per_second\":" + FormatMs(predictedPerSecond) + "}";
}

std::string UsageJson(const Generation& g) {
    return "{\"completion_tokens\":" + std::to_string(g.predictedN) +
           ",\"prompt_tokens\":" + std::to_string(g.promptTokens) +
           ",\"total_tokens\":" + std::to_string(g.promptTokens + g.predictedN) +
           ",\"prompt_tokens_details\":{\"cached_tokens\":" + std::to_string(g.cacheN) + "}}";
}

std::string TokenText(int i) {
    return i == 0 ? "Once" : " word" + std::to_string(i);
}

cvtest::StandinReply ChatReply(const Settings& settings, SlotState& slot,
                               const cvtest::StandinRequest& request) {
    Poco::JSON::Object::Ptr body;
    try {
        Poco::JSON::Parser parser;
        body = parser.parse(request.body).extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
    }
    if (!body) return ErrorReply(400, "the request body is not a JSON object", "invalid_request_error");

    Generation g;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        const int n = ++slot.chatRequests;
        if (!settings.recordDir.empty()) {
            std::ofstream out(settings.recordDir + "/body_" + std::to_string(n) + ".json", std::ios::binary);
            out << request.body;
        }
        if (n == settings.failRequest)
            return ErrorReply(500, "stand-in failure on request " + std::to_string(n), "server_error");
        const std::string prompt = PromptText(body);
        g.promptTokens = std::max(1, static_cast<int>((prompt.size() + kBytesPerToken - 1) / kBytesPerToken));
        const bool cachePrompt = body->optValue<bool>("cache_prompt", true);
        if (cachePrompt) {
            // At least one token is always evaluated, as llama-server does.
            const int common = static_cast<int>(CommonPrefix(prompt, slot.cachedPrompt) / kBytesPerToken);
            g.cacheN = std::min(common, g.promptTokens - 1);
        }
        g.promptN = g.promptTokens - g.cacheN;
        slot.cachedPrompt = prompt;
        slot.lastPromptTokens = g.promptTokens;
    }
    const int maxTokens = body->optValue<int>("max_tokens", -1);
    g.predictedN = maxTokens > 0 ? maxTokens : settings.defaultTokens;
    g.hitLimit = maxTokens > 0;
    const std::string finish = g.hitLimit ? "length" : "stop";
    const std::string model = body->optValue<std::string>("model", settings.modelPath);

    if (!body->optValue<bool>("stream", false)) {
        std::string content;
        for (int i = 0; i < g.predictedN; ++i) content += TokenText(i);
        const std::string json =
            "{\"id\":\"chatcmpl-standin\",\"object\":\"chat.completion\",\"created\":0,\"model\":" +
            cvtest::JsonQuote(model) + ",\"choices\":[{\"index\":0,\"finish_reason\":\"" + finish +
            "\",\"message\":{\"role\":\"assistant\",\"content\":" + cvtest::JsonQuote(content) +
            "}}],\"usage\":" + UsageJson(g) + ",\"timings\":" + TimingsJson(g) + "}";
        cvtest::StandinReply reply = JsonReply(200, json);
        reply.headDelayMs = settings.tokenDelayMs * g.predictedN;
        return reply;
    }

    cvtest::StandinReply reply;
    auto chunk = [&](const std::string& choice, const std::string& extra) {
        return "{\"id\":\"chatcmpl-standin\",\"object\":\"chat.completion.chunk\",\"created\":0,\"model\":" +
               cvtest::JsonQuote(model) + ",\"choices\":[" + choice + "]" + extra + "}";
    };
    reply.steps.push_back(
        {cvtest::SseEvent(chunk(
             "{\"index\":0,\"finish_reason\":null,\"delta\":{\"role\":\"assistant\",\"content\":null}}", "")),
         0, 1});
    for (int i = 0; i < g.predictedN; ++i)
        reply.steps.push_back(
            {cvtest::SseEvent(chunk("{\"index\":0,\"finish_reason\":null,\"delta\":{\"content\":" +
                                        cvtest::JsonQuote(TokenText(i)) + "}}",
                                    "")),
             settings.tokenDelayMs, 1});
    reply.steps.push_back(
        {cvtest::SseEvent(chunk("{\"index\":0,\"finish_reason\":\"" + finish + "\",\"delta\":{}}",
                                ",\"usage\":" + UsageJson(g) + ",\"timings\":" + TimingsJson(g))),
         0, 1});
    reply.steps.push_back({cvtest::SseEvent("[DONE]"), 0, 1});
    return reply;
}

cvtest::StandinReply Serve(const Settings& settings, SlotState& slot, const cvtest::StandinRequest& request) {
    std::string path = request.target;
    const size_t query = path.find('?');
    if (query != std::string::npos) path.erase(query);
    if (!settings.recordDir.empty()) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        std::ofstream log(settings.recordDir + "/requests.txt", std::ios::binary | std::ios::app);
        log << request.method << " " << request.target << "\n";
    }
    if (request.method == "GET" && path == "/health") return JsonReply(200, "{\"status\":\"ok\"}");
    if (request.method == "GET" && path == "/props")
        return JsonReply(200, "{\"default_generation_settings\":{\"n_ctx\":" + std::to_string(settings.nCtx) +
                                  ",\"params\":{\"temperature\":0.8,\"seed\":-1,\"n_predict\":-1}},"
                                  "\"total_slots\":1,\"model_path\":" +
                                  cvtest::JsonQuote(settings.modelPath) +
                                  ",\"chat_template\":\"{{ messages }}\",\"build_info\":\"standin\"}");
    if (request.method == "GET" && path == "/slots") {
        int cached = 0;
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            cached = slot.lastPromptTokens;
        }
        return JsonReply(200,
                         "[{\"id\":0,\"n_ctx\":" + std::to_string(settings.nCtx) +
                             ",\"is_processing\":false,\"model\":" + cvtest::JsonQuote(settings.modelPath) +
                             ",\"n_past\":" + std::to_string(cached) + "}]");
    }
    if (request.method == "POST" && path == "/v1/chat/completions") return ChatReply(settings, slot, request);
    return ErrorReply(404, "File Not Found", "not_found_error");
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "llama_server_standin: %s\n", text.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    auto settings = std::make_shared<Settings>();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--record-dir")
            settings->recordDir = value();
        else if (arg == "--lifetime-ms")
            settings->lifetimeMs = std::atoi(value().c_str());
        else if (arg == "--token-delay-ms")
            settings->tokenDelayMs = std::atoi(value().c_str());
        else if (arg == "--tokens")
            settings->defaultTokens = std::atoi(value().c_str());
        else if (arg == "--model-path")
            settings->modelPath = value();
        else if (arg == "--n-ctx")
            settings->nCtx = std::atoi(value().c_str());
        else if (arg == "--fail-request")
            settings->failRequest = std::atoi(value().c_str());
        else
            return Fail("unknown option " + arg);
    }

    cvtest::OpenAiStandin::Options options;
    options.lifetimeMs = settings->lifetimeMs;
    cvtest::OpenAiStandin server(options);
    auto slot = std::make_shared<SlotState>();
    server.SetHandler(
        [settings, slot](const cvtest::StandinRequest& request) { return Serve(*settings, *slot, request); });
    std::string error;
    if (!server.Start(&error)) return Fail("could not start: " + error);
    std::printf("PORT %d\n", server.Port());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(settings->lifetimeMs));
    server.Stop();
    return 0;
}
