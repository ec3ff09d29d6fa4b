// A stand-in llama-server as its own process. It binds 127.0.0.1 on
// --port (a free port without one), prints "PORT <n>" on stdout once it
// listens, and serves what the application asks of llama-server:
//   GET  /health               {"status":"ok"}, or 503 while "loading"
//   GET  /props                generation settings, slot count, model path
//   GET  /slots                the one slot (or a scripted other answer)
//   POST /slots/0?action=save|restore|erase   slot files in --slot-save-path
//   POST /apply-template       {"prompt": the rendered messages}
//   POST /completion           one token, with "tokens_evaluated" and timings
//   POST /v1/chat/completions  streamed (SSE) or not, with llama-server
//                              "timings" and "usage"
// It keeps one slot whose cache holds the last prompt: a request whose
// "cache_prompt" is true (the server's default) reuses the common prefix
// and reports it as cache_n; with false the whole prompt is processed.
// Tokens are counted as 4 bytes of prompt text each. With LLAMA_API_KEY in
// its environment, every request but /health must carry
// "Authorization: Bearer <key>" and is answered 401 otherwise.
//
// Its own options (tests that start it directly):
//   --record-dir DIR     write chat bodies as body_<n>.json, and one
//                        "METHOD target" line per request to requests.txt
//   --lifetime-ms N      exit after N ms (default 120000)
//   --token-delay-ms D   pause before each generated token
//   --tokens N           tokens generated when the body sets no max_tokens (16)
//   --model-path P       the loaded model reported by /props and /slots
//   --n-ctx N            context size (default 8192)
//   --fail-request K     the K-th chat request answers 500
// The server manager's options are parsed exactly; any other option is an
// error exit (code 2).
//
// A launch by the server manager gets its argv from the manager, so its
// script comes from the file named by CV_LLAMA_STANDIN_SCRIPT, one
// "key=value" per line:
//   record_dir=DIR      launches.jsonl (one JSON array of argv per launch),
//                       cwd.txt (the working folder of the last launch),
//                       requests.txt ("METHOD target auth=ok|missing|wrong"),
//                       grandchild.pid, and chat bodies as above
//   health_503_ms=N     /health answers 503 for N ms after the start
//   never_ready=1       /health always answers 503
//   log_fill_bytes=N    N bytes of filler lines on stderr at the start
//   log=TEXT            a line on stderr at the start (repeatable)
//   exit_after_ms=N     exit N ms after the start, with exit_code (default 1)
//   exit_code=N
//   crash=1             die by SIGSEGV instead of exiting
//   fail_mtp=1          with "--spec-type draft-mtp": log an MTP failure, exit 1
//   fail_jinja=1        with "--jinja": log a template failure, exit 1
//   grandchild=1        fork a process that ignores SIGTERM and sleeps
//   grandchild_escape=1 the same, but it leaves the process group
//   slots=n:N | nonarray | status:N    the /slots answer
//   delay=PREFIX:MS     requests whose target starts with PREFIX wait MS
//                       before their answer (repeatable)
//   hold=PREFIX         requests whose target starts with PREFIX get no
//                       answer until their client leaves (repeatable);
//                       clients_gone.txt then holds how many left early
//   token_delay_ms=D    as --token-delay-ms
//   fail_request=K      as --fail-request
//   status=PREFIX:N     requests whose target starts with PREFIX answer N
//   template_heading_at=N  /apply-template pads the rendered prompt before
//                       its first blank line, so the text after that line
//                       starts at byte N
//   props_template=markers | none | TEXT   the "chat_template" of /props:
//                       one with tool markers, none at all, or TEXT
//   tool_reply=NAME     a non-streamed chat request that carries "tools"
//                       and "tool_choice" "required" is answered with one
//                       tool call named NAME (the probe's smoke test)
// --props-template, --tool-reply, --delay and --status set the same for a
// direct start.
// With record_dir, /completion bodies are kept as completion_<n>.json.

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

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
#include <vector>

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
    // From the manager's argv.
    int port = 0;
    std::string slotSavePath;
    bool jinja = false;
    bool draftMtp = false;
    // From the script.
    int health503Ms = 0;
    bool neverReady = false;
    std::vector<std::string> logLines;
    int logFillBytes = 0;
    int exitAfterMs = -1;
    int exitCode = 1;
    bool crash = false;
    bool failMtp = false;
    bool failJinja = false;
    bool grandchild = false;
    bool grandchildEscape = false;
    std::string slotsMode;
    std::vector<std::pair<std::string, int>> delays;
    std::vector<std::string> holds;
    std::vector<std::pair<std::string, int>> statuses;
    int templateHeadingAt = -1;
    std::string propsTemplate;
    std::string toolReply;
    std::string apiKey;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

struct SlotState {
    std::mutex mutex;
    std::string cachedPrompt;  // what the slot's KV cache holds
    int chatRequests = 0;
    int completionRequests = 0;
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
                   : status == 401 ? "Unauthorized"
                   : status == 503 ? "Service Unavailable"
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
    if (!settings.toolReply.empty() && body->has("tools") &&
        body->optValue<std::string>("tool_choice", "") == "required" &&
        !body->optValue<bool>("stream", false))
        return JsonReply(200,
                         "{\"id\":\"chatcmpl-standin\",\"object\":\"chat.completion\",\"choices\":[{"
                         "\"index\":0,\"finish_reason\":\"tool_calls\",\"message\":{\"role\":\"assistant\","
                         "\"content\":null,\"tool_calls\":[{\"id\":\"call_probe\",\"type\":\"function\","
                         "\"function\":{\"name\":" +
                             cvtest::JsonQuote(settings.toolReply) + ",\"arguments\":\"{}\"}}]}}]}");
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

Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    try {
        Poco::JSON::Parser parser;
        return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        return nullptr;
    }
}

// POST /slots/0?action=...: the slot file lives inside --slot-save-path.
cvtest::StandinReply SlotAction(const Settings& settings, SlotState& slot, const std::string& action,
                                const cvtest::StandinRequest& request) {
    if (settings.slotSavePath.empty())
        return ErrorReply(501, "This server does not support slots action.", "not_supported_error");
    Poco::JSON::Object::Ptr body = ParseObject(request.body);
    const std::string name = body ? body->optValue<std::string>("filename", "") : std::string();
    if (action == "erase") {
        std::lock_guard<std::mutex> lock(slot.mutex);
        const int n = static_cast<int>(slot.cachedPrompt.size() / kBytesPerToken);
        slot.cachedPrompt.clear();
        return JsonReply(200, "{\"id_slot\":0,\"n_erased\":" + std::to_string(n) + "}");
    }
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return ErrorReply(400, "Invalid filename", "invalid_request_error");
    const std::string path = settings.slotSavePath + "/" + name;
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (action == "save") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << slot.cachedPrompt;
        if (!out) return ErrorReply(500, "could not write the slot file", "server_error");
        const int n = static_cast<int>(slot.cachedPrompt.size() / kBytesPerToken);
        return JsonReply(200, "{\"id_slot\":0,\"filename\":" + cvtest::JsonQuote(name) +
                                  ",\"n_saved\":" + std::to_string(n) +
                                  ",\"n_written\":" + std::to_string(slot.cachedPrompt.size()) +
                                  ",\"timings\":{\"save_ms\":1.5}}");
    }
    if (action == "restore") {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return ErrorReply(400, "failed to restore slot, could not open file", "invalid_request_error");
        std::stringstream content;
        content << in.rdbuf();
        slot.cachedPrompt = content.str();
        const int n = static_cast<int>(slot.cachedPrompt.size() / kBytesPerToken);
        return JsonReply(200, "{\"id_slot\":0,\"filename\":" + cvtest::JsonQuote(name) +
                                  ",\"n_restored\":" + std::to_string(n) +
                                  ",\"n_read\":" + std::to_string(slot.cachedPrompt.size()) +
                                  ",\"timings\":{\"restore_ms\":2.5}}");
    }
    return ErrorReply(400, "Invalid action", "invalid_request_error");
}

cvtest::StandinReply SlotsReply(const Settings& settings, SlotState& slot) {
    if (settings.slotsMode == "nonarray") return JsonReply(200, "{\"slots\":1}");
    if (settings.slotsMode.rfind("status:", 0) == 0)
        return ErrorReply(std::atoi(settings.slotsMode.c_str() + 7), "slots unavailable", "server_error");
    int count = 1;
    if (settings.slotsMode.rfind("n:", 0) == 0) count = std::atoi(settings.slotsMode.c_str() + 2);
    int cached = 0;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        cached = slot.lastPromptTokens;
    }
    std::string json = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) json += ",";
        json += "{\"id\":" + std::to_string(i) + ",\"n_ctx\":" + std::to_string(settings.nCtx) +
                ",\"is_processing\":false,\"model\":" + cvtest::JsonQuote(settings.modelPath) +
                ",\"n_past\":" + std::to_string(i == 0 ? cached : 0) + "}";
    }
    return JsonReply(200, json + "]");
}

// The rendered prompt with its first blank line moved to end at byte `at`.
std::string PadBeforeBlankLine(const std::string& rendered, int at) {
    const size_t blank = rendered.find("\n\n");
    if (at < 0 || blank == std::string::npos || static_cast<size_t>(at) < blank + 2) return rendered;
    return rendered.substr(0, blank) + std::string(static_cast<size_t>(at) - blank - 2, '.') +
           rendered.substr(blank);
}

int ScriptedValue(const std::vector<std::pair<std::string, int>>& table, const std::string& target) {
    for (const auto& [prefix, value] : table)
        if (target.rfind(prefix, 0) == 0) return value;
    return -1;
}

cvtest::StandinReply Answer(const Settings& settings, SlotState& slot, const cvtest::StandinRequest& request);

cvtest::StandinReply Serve(const Settings& settings, SlotState& slot, const cvtest::StandinRequest& request) {
    cvtest::StandinReply reply = Answer(settings, slot, request);
    const int delay = ScriptedValue(settings.delays, request.target);
    if (delay > 0) reply.headDelayMs = delay;
    for (const std::string& prefix : settings.holds)
        if (request.target.rfind(prefix, 0) == 0) reply.headDelayMs = -1;
    return reply;
}

cvtest::StandinReply Answer(const Settings& settings, SlotState& slot,
                            const cvtest::StandinRequest& request) {
    std::string path = request.target;
    std::string query;
    const size_t mark = path.find('?');
    if (mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.erase(mark);
    }
    const std::string authorization = request.Header("Authorization");
    const bool authorized = settings.apiKey.empty() || authorization == "Bearer " + settings.apiKey;
    if (!settings.recordDir.empty()) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        std::ofstream log(settings.recordDir + "/requests.txt", std::ios::binary | std::ios::app);
        log << request.method << " " << request.target;
        if (!settings.apiKey.empty())
            log << " auth=" << (authorized ? "ok" : authorization.empty() ? "missing" : "wrong");
        log << "\n";
    }
    if (request.method == "GET" && path == "/health") {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - settings.started)
                                 .count();
        if (settings.neverReady || elapsed < settings.health503Ms)
            return ErrorReply(503, "Loading model", "unavailable_error");
        return JsonReply(200, "{\"status\":\"ok\"}");
    }
    if (!authorized) return ErrorReply(401, "Invalid API Key", "authentication_error");
    const int scripted = ScriptedValue(settings.statuses, request.target);
    if (scripted > 0) return ErrorReply(scripted, "scripted answer", "server_error");
    if (request.method == "GET" && path == "/props") {
        std::string chatTemplate = ",\"chat_template\":\"{{ messages }}\"";
        if (settings.propsTemplate == "markers")
            chatTemplate = ",\"chat_template\":" +
                           cvtest::JsonQuote(
                               "{% for m in messages %}{% if m.tool_calls %}<tool_call>{{ m.tool_calls "
                               "}}</tool_call>{% endif %}{% endfor %}");
        else if (settings.propsTemplate == "none")
            chatTemplate.clear();
        else if (!settings.propsTemplate.empty())
            chatTemplate = ",\"chat_template\":" + cvtest::JsonQuote(settings.propsTemplate);
        return JsonReply(200, "{\"default_generation_settings\":{\"n_ctx\":" + std::to_string(settings.nCtx) +
                                  ",\"params\":{\"temperature\":0.8,\"seed\":-1,\"n_predict\":-1}},"
                                  "\"total_slots\":1,\"model_path\":" +
                                  cvtest::JsonQuote(settings.modelPath) + chatTemplate +
                                  ",\"build_info\":\"standin\"}");
    }
    if (request.method == "GET" && path == "/slots") return SlotsReply(settings, slot);
    if (request.method == "POST" && path == "/slots/0" && query.rfind("action=", 0) == 0)
        return SlotAction(settings, slot, query.substr(7), request);
    if (request.method == "POST" && path == "/apply-template") {
        Poco::JSON::Object::Ptr body = ParseObject(request.body);
        if (!body) return ErrorReply(400, "the request body is not a JSON object", "invalid_request_error");
        return JsonReply(
            200, "{\"prompt\":" +
                     cvtest::JsonQuote(PadBeforeBlankLine(PromptText(body), settings.templateHeadingAt)) +
                     "}");
    }
    if (request.method == "POST" && path == "/completion") {
        Poco::JSON::Object::Ptr body = ParseObject(request.body);
        if (!body) return ErrorReply(400, "the request body is not a JSON object", "invalid_request_error");
        const std::string prompt = body->optValue<std::string>("prompt", "");
        Generation g;
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            const int n = ++slot.completionRequests;
            if (!settings.recordDir.empty()) {
                std::ofstream out(settings.recordDir + "/completion_" + std::to_string(n) + ".json",
                                  std::ios::binary);
                out << request.body;
            }
            g.promptTokens =
                std::max(1, static_cast<int>((prompt.size() + kBytesPerToken - 1) / kBytesPerToken));
            if (body->optValue<bool>("cache_prompt", true)) {
                const int common = static_cast<int>(CommonPrefix(prompt, slot.cachedPrompt) / kBytesPerToken);
                g.cacheN = std::min(common, g.promptTokens - 1);
            }
            g.promptN = g.promptTokens - g.cacheN;
            g.predictedN = 1;
            slot.cachedPrompt = prompt;
            slot.lastPromptTokens = g.promptTokens;
        }
        return JsonReply(200, "{\"content\":\"x\",\"tokens_evaluated\":" + std::to_string(g.promptTokens) +
                                  ",\"timings\":" + TimingsJson(g) + "}");
    }
    if (request.method == "POST" && path == "/v1/chat/completions") return ChatReply(settings, slot, request);
    return ErrorReply(404, "File Not Found", "not_found_error");
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "llama_server_standin: %s\n", text.c_str());
    return 2;
}

void ReadScript(Settings& settings) {
    const char* file = std::getenv("CV_LLAMA_STANDIN_SCRIPT");
    if (!file || !*file) return;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        const int number = std::atoi(value.c_str());
        if (key == "record_dir")
            settings.recordDir = value;
        else if (key == "health_503_ms")
            settings.health503Ms = number;
        else if (key == "never_ready")
            settings.neverReady = number != 0;
        else if (key == "log")
            settings.logLines.push_back(value);
        else if (key == "log_fill_bytes")
            settings.logFillBytes = number;
        else if (key == "exit_after_ms")
            settings.exitAfterMs = number;
        else if (key == "exit_code")
            settings.exitCode = number;
        else if (key == "crash")
            settings.crash = number != 0;
        else if (key == "fail_mtp")
            settings.failMtp = number != 0;
        else if (key == "fail_jinja")
            settings.failJinja = number != 0;
        else if (key == "grandchild")
            settings.grandchild = number != 0;
        else if (key == "grandchild_escape")
            settings.grandchildEscape = number != 0;
        else if (key == "slots")
            settings.slotsMode = value;
        else if (key == "delay" || key == "status") {
            const size_t colon = value.rfind(':');
            if (colon == std::string::npos) continue;
            (key == "delay" ? settings.delays : settings.statuses)
                .emplace_back(value.substr(0, colon), std::atoi(value.c_str() + colon + 1));
        } else if (key == "hold")
            settings.holds.push_back(value);
        else if (key == "token_delay_ms")
            settings.tokenDelayMs = number;
        else if (key == "fail_request")
            settings.failRequest = number;
        else if (key == "template_heading_at")
            settings.templateHeadingAt = number;
        else if (key == "props_template")
            settings.propsTemplate = value;
        else if (key == "tool_reply")
            settings.toolReply = value;
    }
}

void RecordLaunch(const Settings& settings, const std::vector<std::string>& args) {
    if (settings.recordDir.empty()) return;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) {
        std::ofstream folder(settings.recordDir + "/cwd.txt", std::ios::binary | std::ios::trunc);
        folder << cwd;
    }
    std::string line = "[";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + cvtest::JsonQuote(args[i]);
    std::ofstream out(settings.recordDir + "/launches.jsonl", std::ios::binary | std::ios::app);
    out << line << "]\n";
}

[[noreturn]] void Die(const Settings& settings) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (settings.crash) {
        std::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
    }
    ::_exit(settings.exitCode);
}

void ForkGrandchild(const Settings& settings) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGTERM, SIG_IGN);
        if (settings.grandchildEscape) ::setsid();
        for (;;) ::pause();
    }
    if (pid > 0 && !settings.recordDir.empty()) {
        std::ofstream out(settings.recordDir + "/grandchild.pid");
        out << pid << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Started by a test directly, it ends with its parent. A launch by the
    // server manager (it has a script) relies on what the launcher set up,
    // so that tests see whether the launcher did.
    if (!std::getenv("CV_LLAMA_STANDIN_SCRIPT")) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    auto settings = std::make_shared<Settings>();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Options of the server manager that take a value, and those that do not.
    static const char* const kValued[] = {"-m",           "--port",
                                          "-c",           "-ngl",
                                          "--flash-attn", "-ctk",
                                          "-ctv",         "-t",
                                          "--mmproj",     "--cache-reuse",
                                          "-md",          "-ngld",
                                          "--spec-type",  "--spec-draft-n-max",
                                          "--parallel",   "--slot-save-path"};
    static const char* const kFlags[] = {"--jinja", "--no-mmproj-offload", "--slots"};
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
        else if (arg == "--delay" || arg == "--status") {
            const std::string v = value();
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos) return Fail(arg + " needs PREFIX:N");
            (arg == "--delay" ? settings->delays : settings->statuses)
                .emplace_back(v.substr(0, colon), std::atoi(v.c_str() + colon + 1));
        } else if (arg == "--props-template")
            settings->propsTemplate = value();
        else if (arg == "--tool-reply")
            settings->toolReply = value();
        else if (std::find_if(std::begin(kFlags), std::end(kFlags),
                              [&](const char* f) { return arg == f; }) != std::end(kFlags)) {
            if (arg == "--jinja") settings->jinja = true;
        } else if (std::find_if(std::begin(kValued), std::end(kValued),
                                [&](const char* f) { return arg == f; }) != std::end(kValued)) {
            if (i + 1 >= argc) return Fail("option " + arg + " needs a value");
            const std::string v = value();
            if (arg == "-m") settings->modelPath = v;
            if (arg == "--port") settings->port = std::atoi(v.c_str());
            if (arg == "-c") settings->nCtx = std::atoi(v.c_str());
            if (arg == "--slot-save-path") settings->slotSavePath = v;
            if (arg == "--spec-type" && v == "draft-mtp") settings->draftMtp = true;
        } else {
            return Fail("unknown option " + arg);
        }
    }
    ReadScript(*settings);
    if (const char* key = std::getenv("LLAMA_API_KEY")) settings->apiKey = key;
    RecordLaunch(*settings, args);

    if (settings->logFillBytes > 0) {
        std::string fill;
        while (static_cast<int>(fill.size()) < settings->logFillBytes)
            fill += "load: filler line of the log\n";
        fill.resize(static_cast<size_t>(settings->logFillBytes));
        std::fputs(fill.c_str(), stderr);
    }
    for (const std::string& line : settings->logLines) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (settings->failMtp && settings->draftMtp) {
        std::fprintf(stderr, "common_speculative: failed to create mtp context\n");
        std::fflush(stderr);
        ::_exit(1);
    }
    if (settings->failJinja && settings->jinja) {
        std::fprintf(stderr, "common_chat_templates_init: failed to parse template (--jinja)\n");
        std::fflush(stderr);
        ::_exit(1);
    }
    if (settings->exitAfterMs == 0) Die(*settings);
    if (settings->grandchild || settings->grandchildEscape) ForkGrandchild(*settings);

    cvtest::OpenAiStandin::Options options;
    options.lifetimeMs = settings->lifetimeMs;
    options.port = settings->port;
    cvtest::OpenAiStandin server(options);
    auto slot = std::make_shared<SlotState>();
    server.SetHandler(
        [settings, slot](const cvtest::StandinRequest& request) { return Serve(*settings, *slot, request); });
    std::string error;
    if (!server.Start(&error)) return Fail("could not start: " + error);
    std::printf("PORT %d\n", server.Port());
    std::fflush(stdout);
    if (settings->exitAfterMs > 0) {
        std::thread([settings] {
            std::this_thread::sleep_for(std::chrono::milliseconds(settings->exitAfterMs));
            Die(*settings);
        }).detach();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings->lifetimeMs);
    int gone = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (!server.WaitForClientsGone(gone + 1, 200)) continue;
        gone = server.ClientsGone();
        if (settings->recordDir.empty()) continue;
        // Replaced whole, so a reader never sees half a number.
        {
            std::ofstream out(settings->recordDir + "/clients_gone.part", std::ios::binary);
            out << gone;
        }
        std::rename((settings->recordDir + "/clients_gone.part").c_str(),
                    (settings->recordDir + "/clients_gone.txt").c_str());
    }
    server.Stop();
    return 0;
}
