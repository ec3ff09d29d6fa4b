/*
 * Makes the text a benchmark sends and names the file its rows go to. The prompt passes through a
 * temporary ChatHistory, which builds the body as for a chat; for a local target that body is
 * parsed again and given fixed sampling fields. No state is kept between calls: the caller holds
 * the prompt, the time stamp and the path. The prompt contains nothing random, so timings of
 * different runs can be compared.
 */
#include "frame/bench_request.h"

#include <ctime>
#include <exception>
#include <fstream>
#include <sys/stat.h>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include "conversation/chat_history.h"
#include "conversation/json_text.h"
#include "frame/bench_text.h"
#include "session/turn_stats_file.h"

namespace {

constexpr int kShortPromptLines = 30;
constexpr int kLongPromptLines = 240;
constexpr size_t kMaxSlugLength = 60;

// The index in BuildBenchPrompt is taken modulo 8, so the size here and that number must change
// together.
const char* const kSentences[8] = {
    "The river bends twice before it reaches the old stone bridge.",
    "A lighthouse keeper writes the weather in a leather notebook.",
    "Farmers bring apples, pears and honey to the Saturday market.",
    "The train leaves the valley at dawn and returns after dark.",
    "Children fly paper kites above the harbor on windy afternoons.",
    "A small bakery on the corner sells bread until noon each day.",
    "The museum keeps a map of the coast drawn two centuries ago.",
    "Snow closes the mountain pass for most of the winter months.",
};

}  // namespace

std::string BuildBenchPrompt(bool longPrompt) {
    std::string text = "Reference notes for a speed test (read them, no need to repeat them):\n";
    const int lines = longPrompt ? kLongPromptLines : kShortPromptLines;
    for (int i = 1; i <= lines; ++i) text += std::to_string(i) + ". " + kSentences[(i - 1) % 8] + "\n";
    text +=
        "\nNow write a long, detailed story about the lighthouse keeper (about 150 words). Plain prose only, "
        "no "
        "lists or headings.";
    return text;
}

std::string BuildBenchRequestBody(const ChatTarget& target, const std::string& modelId, ThinkLevel thinkLevel,
                                  const std::string& prompt, int maxTokens, bool cold) {
    // A local object, so nothing from the user's conversation enters the body. The thinking level
    // and target are set before the build, which depends on them.
    ChatHistory history;
    history.SetThinkLevel(thinkLevel);
    history.SetRequestTarget(target.reasoningDialect, target.useResponses);
    history.AppendUserMessage(prompt, std::string(), {});
    const std::string body =
        history.BuildChatRequestJson(modelId, true, std::string(), 0, std::string(), false, false, false);
    // A remote body goes out as built, so maxTokens and cold have no effect there.
    if (!target.isLocal) return body;
    return PatchLocalBenchBody(body, maxTokens, cold);
}

std::string PatchLocalBenchBody(const std::string& body, int maxTokens, bool cold) {
    try {
        Poco::Dynamic::Var parsed;
        // Without the key-order option Poco would sort the keys by name instead of keeping the
        // order in which they were written.
        if (!ParseJsonText(body, parsed, nullptr, Poco::JSON_PRESERVE_KEY_ORDER)) return body;
        Poco::JSON::Object::Ptr object = AsJsonObject(parsed);
        if (object.isNull()) return body;
        object->set("max_tokens", maxTokens);
        // The model keeps generating past its end token until max_tokens, so runs produce the same
        // length and their speeds compare. Temperature 0 and a fixed seed keep the output as
        // repeatable as possible.
        object->set("ignore_eos", true);
        object->set("temperature", 0.0);
        object->set("seed", 42);
        // The sense is reversed: a cold run sends false, which makes the server process the whole
        // prompt again.
        object->set("cache_prompt", !cold);
        return JsonToCompactText(Poco::Dynamic::Var(object));
    } catch (const std::exception&) {
        return body;
    }
}

std::string BenchModelSlug(const std::string& modelName) {
    std::string slug;
    for (char c : modelName) {
        // One "-" per character: the continuation bytes of UTF-8 add nothing.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        // "My Model é" becomes "My-Model--": the space and the first byte of "é" each give one
        // "-".
        slug += keep ? c : '-';
        // Each pass adds one ASCII character, so the equality test cannot be jumped over and the
        // cut never splits a character.
        if (slug.size() == kMaxSlugLength) break;
    }
    return slug.empty() ? std::string("model") : slug;
}

std::string BenchTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    // The result has 17 characters for a four-digit year, well within the buffer, and no colon or
    // slash, so it can go into a file name.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H%M%S", &local);
    return buffer;
}

std::string BenchResultFileName(const std::string& timeStamp, const std::string& modelName) {
    return timeStamp + "_" + BenchModelSlug(modelName) + ".tsv";
}

std::string BenchModelNameFromId(const std::string& modelId) {
    std::string name = modelId;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes, so "abc.v2.gguf" gives "abc.v2". A dot in first place is kept,
    // since cutting there would leave nothing.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

bool AppendBenchTsvLine(const std::string& path, const std::string& row) {
    return AppendTsvRow(path, BenchTsvHeader(), row);
}
