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
    std::string m_text;    // accepted so far
    bool m_ended = false;  // the final text has been accepted
};

struct ResponsesFunctionCall {
    std::string m_itemId;
    std::string m_callId;
    std::string m_name;
    std::string m_arguments;  // accepted so far
    bool m_argumentsDone = false;
    uint64_t m_checkedSize = 0;  // length of m_arguments at the last repetition check
};

// (output index, summary flag, part index); the flag is true for reasoning
// summary parts, the part index is the content or summary index.
using ResponsesPartKey = std::tuple<int32_t, bool, int32_t>;

// One per request, owned by the worker thread that reads the stream.
struct ResponsesStreamState {
    std::map<ResponsesPartKey, ResponsesTextPart> m_parts;
    std::map<int32_t, ResponsesFunctionCall> m_calls;
    uint64_t m_totalBytes = 0;  // text and argument bytes accepted
    bool m_hasAnswer = false;   // non-empty message text or refusal accepted
    bool m_completed = false;   // completion or repetition stop seen
};

struct ResponsesEventResult {
    std::string m_text;       // new answer text
    std::string m_reasoning;  // new reasoning-summary text
    std::string m_error;      // ends the request
    bool m_done = false;      // completion or error
    int32_t m_inputTokens = -1;
    int32_t m_outputTokens = -1;
    int32_t m_cachedTokens = -1;
    int32_t m_reasoningTokens = -1;
    std::string m_toolCallsJson;  // chat-completions form; empty without calls
    std::string m_outputJson;     // the completed response's "output" array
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
