#pragma once

// The Responses event machine: checks each streamed event strictly, tracks
// the text parts and function calls of the response output and, at
// completion, reconciles what streamed with what the server reports.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include <Poco/JSON/Object.h>

#include "transport/tool_argument_repetition.h"

struct ResponsesTextPart {
    std::string text;      // accepted so far
    bool m_ended = false;  // the final text has been accepted
};

struct ResponsesFunctionCall {
    std::string itemId;
    std::string callId;
    std::string name;
    std::string arguments;  // accepted so far
    bool argumentsDone = false;
    uint64_t checkedSize = 0;  // length of m_arguments at the last repetition check
};

// (output index, summary flag, part index); the flag is true for reasoning
// summary parts, the part index is the content or summary index.
using ResponsesPartKey = std::tuple<int32_t, bool, int32_t>;

// One per request, owned by the worker thread that reads the stream.
struct ResponsesStreamState {
    std::map<ResponsesPartKey, ResponsesTextPart> parts;
    std::map<int32_t, ResponsesFunctionCall> m_calls;
    uint64_t totalBytes = 0;  // text and argument bytes accepted
    bool hasAnswer = false;   // non-empty message text or refusal accepted
    bool completed = false;   // completion or repetition stop seen
};

struct ResponsesEventResult {
    std::string text;       // new answer text
    std::string reasoning;  // new reasoning-summary text
    std::string m_error;    // ends the request
    bool m_done = false;    // completion or error
    int32_t inputTokens = -1;
    int32_t outputTokens = -1;
    int32_t cachedTokens = -1;
    int32_t reasoningTokens = -1;
    std::string m_toolCallsJson;  // chat-completions form; empty without calls
    std::string outputJson;       // the completed response's "output" array
};

// Limits of one Responses stream.
constexpr int32_t kResponsesMaxIndex = 1023;
constexpr size_t kResponsesMaxParts = 1024;
constexpr size_t kResponsesMaxCalls = 128;
constexpr uint64_t kResponsesMaxCallArguments = 4194304;  // 4 MiB
constexpr uint64_t kResponsesMaxTotalBytes = 67108864;    // 64 MiB
constexpr uint64_t kResponsesRepetitionCheckStep = 512;

// Handles one event object. Throws std::runtime_error with a fixed sentence
// on any inconsistency, cv_responses::ToolArgumentRepetition when a call's
// arguments keep repeating; number conversion errors of the JSON library
// (a negative or oversized index) pass through.
ResponsesEventResult HandleResponsesEvent(ResponsesStreamState& state, const Poco::JSON::Object::Ptr& event);
