/*
 * Turns each server event into new answer text, reasoning text or tool-call progress, and throws
 * when the stream contradicts itself. HandleResponsesEvent picks a branch by event type: text goes
 * through AcceptTextPiece and call arguments through AppendFunctionArguments, and both charge the
 * same byte total in the caller's state. HandleCompletion runs the server's final output through
 * those same routines, so its result carries just the text that had not streamed yet. It then
 * checks that nothing streamed is missing from that output. Events must be passed in arrival order
 * with one state per request, and an event after completion fails.
 */
#include "transport/responses_stream.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>

#include "app/json_count.h"
#include "app/path_helpers.h"
#include "transport/responses_request.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

const char kArgumentsTooLong[] =
    "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is "
    "stuck in a loop. The tool call was not run.";

[[noreturn]] void Fail(const std::string& message) {
    throw std::runtime_error(message);
}

// The value under `key` unless it is absent or null.
const Var* NonNull(const Object::Ptr& object, const std::string& key) {
    const Var* value = FindResponsesValue(object, key);
    return value && !value->isEmpty() ? value : nullptr;
}

bool HasNonNull(const Object::Ptr& object, const std::string& key) {
    return NonNull(object, key) != nullptr;
}

// Booleans are excluded explicitly so that a JSON true or false cannot pass for the index or count
// 1 or 0.
bool IsInteger(const Var& value) {
    return value.isInteger() && !value.isBoolean();
}

// A value written as text where a message is built from it; empty when it
// cannot be read.
std::string TextOf(const Object::Ptr& object, const std::string& key) {
    const Var* value = NonNull(object, key);
    if (!value) return {};
    // Strings are returned as they are; another type goes through conversion, so a numeric 42
    // reads as "42".
    if (value->isString()) return value->extract<std::string>();
    try {
        return value->convert<std::string>();
    } catch (const Poco::Exception&) {
        return {};
    }
}

int32_t RequireResponsesIndex(const Object::Ptr& event, const std::string& key) {
    const Var* index = NonNull(event, key);
    if (!index || !IsInteger(*index)) Fail("Responses event is missing its output index.");
    // A negative or oversized value fails in the library's conversion.
    const uint32_t value = index->convert<uint32_t>();
    // The limit is tested while the value is still unsigned, before it is narrowed: 1023 passes
    // and 1024 fails.
    if (value > static_cast<uint32_t>(kResponsesMaxIndex)) Fail("Responses output index is out of range.");
    return static_cast<int32_t>(value);
}

// Gives -1, the "not reported" default of ResponsesEventResult, for a missing, null or non-integer
// count. Unlike a bad output index, a bad count does not end the request.
int32_t ReadUsageCount(const Object::Ptr& object, const std::string& key) {
    const Var* count = NonNull(object, key);
    if (!count || !IsInteger(*count)) return -1;
    return JsonCount(*count).value_or(-1);
}

// Accepts a null item: RequireResponsesField throws on an empty handle, so callers pass the result
// of an object lookup without checking it first.
std::string RequireSupportedOutputItem(const Object::Ptr& item) {
    const std::string type = RequireResponsesField(item, "type");
    if (type != "message" && type != "reasoning" && type != "function_call")
        Fail(
            "This Responses connection supports function tools only; received an unsupported "
            "output item: " +
            type);
    return type;
}

// Returns just the text that is new to the caller. A delta is new in full; a final value repeats
// the whole part, so the text already accepted is cut from its front. After the delta "Hel", the
// final "Hello" returns "lo", and a second final "Hello" returns an empty string.
std::string AcceptTextPiece(ResponsesStreamState& state, int64_t output, bool summary, int64_t partIndex,
                            std::string value, bool final) {
    // The indexes arrive as 64-bit values because HandleCompletion passes loop positions. They
    // must be checked before the casts below, or a large position could wrap onto another part's
    // key.
    if (output > kResponsesMaxIndex || partIndex > kResponsesMaxIndex)
        Fail("Responses content index is out of range.");
    const ResponsesPartKey key{static_cast<int32_t>(output), summary, static_cast<int32_t>(partIndex)};
    auto found = state.parts.find(key);
    if (found == state.parts.end()) {
        // The limit applies to new parts, so one that is already known can still grow when 1024
        // exist.
        if (state.parts.size() >= kResponsesMaxParts)
            Fail("Responses stream contains too many content parts.");
        found = state.parts.emplace(key, ResponsesTextPart{}).first;
    }
    ResponsesTextPart& part = found->second;

    std::string piece;
    if (final) {
        // The final text may extend what streamed but not change or shorten it, because the
        // earlier pieces have already been handed to the caller.
        if (value.compare(0, part.text.size(), part.text) != 0 || value.size() < part.text.size())
            Fail("Responses final text did not match the streamed answer.");
        piece = value.substr(part.text.size());
        part.m_ended = true;
    } else {
        // Only deltas are refused after the end. Another final value is still allowed, since a
        // part's done event and the completion each carry its full text.
        if (part.m_ended) Fail("Responses text continued after its content part ended.");
        piece = std::move(value);
    }
    // The subtraction cannot wrap: each addition to totalBytes is checked against this cap first,
    // so the total stays at or below it.
    if (piece.size() > kResponsesMaxTotalBytes - state.totalBytes)
        Fail("Responses answer exceeded the text size limit.");
    state.totalBytes += piece.size();
    part.text += piece;
    // Refusals count as an answer, since they come in with summary false. Reasoning summaries and
    // empty pieces do not. HandleCompletion relies on this flag when there are no tool calls.
    if (!summary && !piece.empty()) state.hasAnswer = true;
    return piece;
}

// Appends the bytes of text that start at offset from. Deltas pass 0; a final value passes the
// length already held, so only its tail is added. Both size limits are checked before the call is
// touched.
void AppendFunctionArguments(ResponsesStreamState& state, ResponsesFunctionCall& call,
                             const std::string& text, size_t from) {
    const uint64_t n = text.size() - from;
    if (n > kResponsesMaxCallArguments - call.arguments.size()) Fail(kArgumentsTooLong);
    if (n > kResponsesMaxTotalBytes - state.totalBytes)
        Fail("Responses answer exceeded the text size limit.");
    state.totalBytes += n;

    static const RepetitionGuardParams kGuard{};  // 16..4096, 8 / 4 repeats, 32 KiB window
    // Chunks end where a check is due, so the text is tested at every
    // multiple of 512 bytes whatever the delta sizes.
    size_t position = from;
    // With 700 bytes held and the last check at 512, a 1000-byte delta is split into 324, 512 and
    // 164 bytes. Checks run at 1024 and 1536, and the last 164 bytes wait for a later delta.
    while (position < text.size()) {
        const uint64_t due = call.checkedSize + kResponsesRepetitionCheckStep;
        const uint64_t room = due > call.arguments.size() ? due - call.arguments.size() : 0;
        // The minimum of one byte makes every pass advance, so the loop ends whatever room works
        // out to be.
        const size_t chunk =
            static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(room, 1), text.size() - position));
        call.arguments.append(text, position, chunk);
        position += chunk;
        if (call.arguments.size() >= call.checkedSize + kResponsesRepetitionCheckStep) {
            call.checkedSize = call.arguments.size();
            // The whole argument text so far is passed, not just the new chunk, so a repeat that
            // spans several deltas can be seen.
            if (DetectRepeatingToolArguments(call.arguments, kGuard)) {
                // Set before the throw so that an event handed in afterwards is refused.
                state.completed = true;
                throw cv_responses::ToolArgumentRepetition();
            }
        }
    }
}

// Takes the complete argument text. It can arrive several times for one call, in the
// arguments-done event, the item-done event and the completion, so a repeat is accepted if it is
// identical and then adds zero bytes.
void FinishFunctionArguments(ResponsesStreamState& state, ResponsesFunctionCall& call,
                             const std::string& final) {
    if (call.argumentsDone && final != call.arguments)
        Fail("Responses function arguments changed after they ended.");
    // What streamed must be a prefix of the final text: after {"a" streamed, a final {"a":1}
    // appends :1} and a final {"b":1} fails.
    if (final.size() < call.arguments.size() || final.compare(0, call.arguments.size(), call.arguments) != 0)
        Fail("Responses final function arguments did not match the streamed arguments.");
    AppendFunctionArguments(state, call, final, call.arguments.size());
    call.argumentsDone = true;
}

// The first non-empty value is kept, a later empty one is ignored and a different one fails. The
// field argument only words the error message.
void MergeCallField(std::string& target, const std::string& value, const std::string& field) {
    if (value.empty()) return;
    if (target.empty()) {
        target = value;
        return;
    }
    if (target != value) Fail("Responses function call " + field + " changed mid-stream.");
}

// Merges a function_call item into the call at its output position. The item id is optional, while
// call_id and name must be present as strings, though either may be empty if an earlier event
// supplied it.
void UpdateFunctionCallFromItem(ResponsesStreamState& state, ResponsesFunctionCall& call,
                                const Object::Ptr& item, bool final) {
    if (HasNonNull(item, "id")) MergeCallField(call.itemId, RequireResponsesField(item, "id"), "id");
    MergeCallField(call.callId, RequireResponsesField(item, "call_id"), "call_id");
    MergeCallField(call.name, RequireResponsesField(item, "name"), "name");
    if (final) {
        // A missing or null status is accepted; one that is present must be the string
        // "completed".
        if (const Var* status = NonNull(item, "status")) {
            if (!status->isString() || status->extract<std::string>() != "completed")
                Fail("Responses final function call is not completed.");
        }
        FinishFunctionArguments(state, call, RequireResponsesField(item, "arguments"));
    } else if (HasNonNull(item, "arguments")) {
        const std::string arguments = RequireResponsesField(item, "arguments");
        // Arguments in an item that is not final are taken only while the call has none, so text
        // that already streamed is not appended twice.
        if (!arguments.empty() && call.arguments.empty()) AppendFunctionArguments(state, call, arguments, 0);
    }
    // Tested after the merge, so a value learned from an earlier event satisfies the check.
    if (call.callId.empty()) Fail("Responses function call has no call_id.");
    if (call.name.empty()) Fail("Responses function call has no name.");
}

// Calls are keyed by output index. The returned reference stays valid while other calls are added,
// because std::map does not move its elements.
ResponsesFunctionCall& TakeOrCreateCall(ResponsesStreamState& state, int32_t output) {
    auto found = state.m_calls.find(output);
    if (found != state.m_calls.end()) return found->second;
    if (state.m_calls.size() >= kResponsesMaxCalls)
        Fail("Responses stream contains too many function calls.");
    return state.m_calls[output];
}

// An arguments event may come before the item that names the call. The call is then created with
// just its item id, and call_id and name are filled in by a later item event or by the completion.
ResponsesFunctionCall& CallForEvent(ResponsesStreamState& state, const Object::Ptr& event) {
    ResponsesFunctionCall& call = TakeOrCreateCall(state, RequireResponsesIndex(event, "output_index"));
    MergeCallField(call.itemId, RequireResponsesField(event, "item_id"), "id");
    return call;
}

// Checks the completed response in both directions: each listed item must agree with what
// streamed, and everything that streamed must be listed. An item's place in the output array is
// taken as the output index its events used.
void HandleCompletion(ResponsesStreamState& state, const Object::Ptr& event, ResponsesEventResult& result) {
    Object::Ptr response = event->getObject("response");
    if (!response || RequireResponsesField(response, "status") != "completed")
        Fail("Responses completion has no completed response.");
    Array::Ptr output = response->getArray("output");
    if (!output) Fail("Responses completion has no output array.");

    std::set<std::string> seenCallIds;
    std::set<std::string> seenItemIds;
    std::set<int32_t> seenCallPositions;
    std::set<ResponsesPartKey> seenParts;
    Array::Ptr toolCalls = new Array;

    for (size_t j = 0; j < output->size(); ++j) {
        Object::Ptr item = ResponsesObjectOf(output->get(static_cast<unsigned>(j)));
        const std::string type = RequireSupportedOutputItem(item);
        if (type == "function_call") {
            // Positions past the index range still count against the call limit.
            const int32_t position = static_cast<int32_t>(std::min<size_t>(j, INT32_MAX));
            // A call that never streamed is created here, so a response that lists its calls only
            // at completion still works.
            ResponsesFunctionCall& call = TakeOrCreateCall(state, position);
            UpdateFunctionCallFromItem(state, call, item, true);
            // The call_id becomes the tool call's id below, so two calls sharing one could not be
            // told apart.
            if (!seenCallIds.insert(call.callId).second)
                Fail("Responses completion contains duplicate function call ids.");
            if (!call.itemId.empty() && !seenItemIds.insert(call.itemId).second)
                Fail("Responses completion contains duplicate function call ids.");
            seenCallPositions.insert(position);

            Object::Ptr function = new Object;
            // Chat-completions form carries the arguments as a string of JSON text, so they are
            // stored without being parsed.
            function->set("arguments", call.arguments);
            function->set("name", call.name);
            Object::Ptr toolCall = new Object;
            toolCall->set("function", function);
            toolCall->set("id", call.callId);
            toolCall->set("type", "function");
            toolCalls->add(toolCall);
            continue;
        }

        const bool reasoning = type == "reasoning";
        Array::Ptr parts = item->getArray(reasoning ? "summary" : "content");
        if (!parts) {
            // A reasoning item may come without a summary, but a message must have its content
            // array.
            if (!reasoning) Fail("Responses message has no content array.");
            continue;
        }
        for (size_t i = 0; i < parts->size(); ++i) {
            Object::Ptr part = ResponsesObjectOf(parts->get(static_cast<unsigned>(i)));
            const std::string partType = RequireResponsesField(part, "type");
            if (partType != "output_text" && partType != "refusal" && partType != "summary_text")
                Fail("Unsupported Responses output content.");
            // Guards only the narrowing casts. An index beyond the limit is not recorded here, and
            // AcceptTextPiece rejects it straight after.
            if (j <= static_cast<size_t>(kResponsesMaxIndex) && i <= static_cast<size_t>(kResponsesMaxIndex))
                seenParts.insert(
                    ResponsesPartKey{static_cast<int32_t>(j), reasoning, static_cast<int32_t>(i)});
            const std::string piece = AcceptTextPiece(
                state, static_cast<int64_t>(j), reasoning, static_cast<int64_t>(i),
                RequireResponsesField(part, partType == "refusal" ? "refusal" : "text"), true);
            (reasoning ? result.reasoning : result.text) += piece;
        }
    }

    for (const auto& [key, part] : state.parts) {
        // A part that streamed no text may be missing from the completion; one with text may not.
        if (!part.text.empty() && !seenParts.count(key))
            Fail("Responses completion omitted streamed content.");
    }
    for (const auto& entry : state.m_calls) {
        if (!seenCallPositions.count(entry.first))
            Fail("Responses completion omitted a streamed function call.");
    }

    // Usage is optional; without it the counts stay at -1.
    Object::Ptr usage = response->getObject("usage");
    if (usage) {
        result.inputTokens = ReadUsageCount(usage, "input_tokens");
        result.outputTokens = ReadUsageCount(usage, "output_tokens");
        try {
            if (Object::Ptr details = usage->getObject("input_tokens_details"))
                result.cachedTokens = ReadUsageCount(details, "cached_tokens");
            if (Object::Ptr details = usage->getObject("output_tokens_details"))
                result.reasoningTokens = ReadUsageCount(details, "reasoning_tokens");
        } catch (const std::exception&) {
            // details are optional; what was not read stays -1
        }
    }

    if (toolCalls->size() > 0) {
        result.m_toolCallsJson = StringifyJsonCompact(toolCalls);
        // The output array is kept whole, reasoning and message items included, and only when
        // there are tool calls. Without calls outputJson stays empty.
        result.outputJson = StringifyJsonCompact(output);
    } else if (!state.hasAnswer) {
        // The flag covers the whole stream, so text that arrived in earlier deltas counts. A
        // response with only reasoning fails here.
        Fail("Responses completed without an answer. Try Low or resend the message.");
    }
    result.m_done = true;
    state.completed = true;
}

// Matches anywhere in the type, so "response.web_search_call.in_progress" is caught through
// "web_search_call".
bool NamesHostedTool(const std::string& type) {
    static const char* const kHosted[] = {"custom_tool_call", "web_search_call", "file_search_call",
                                          "mcp_call",         "computer_call",   "code_interpreter_call"};
    for (const char* hosted : kHosted) {
        if (type.find(hosted) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// A failure reported by the server comes back in m_error with m_done set, while an inconsistent
// stream throws, so callers have to handle both. Event types without a branch return an empty
// result.
ResponsesEventResult HandleResponsesEvent(ResponsesStreamState& state, const Object::Ptr& event) {
    if (state.completed) Fail("Responses event arrived after completion.");
    const std::string type = RequireResponsesField(event, "type");
    ResponsesEventResult result;

    if (type == "error") {
        result.m_error = TextOf(event, "message");
        if (result.m_error.empty()) result.m_error = "Responses stream error.";
        result.m_done = true;
        return result;
    }

    if (type == "response.failed" || type == "response.incomplete" || type == "response.cancelled") {
        // Dropping the nine characters of "response." leaves the outcome word. An incomplete
        // response with the reason "max_output_tokens" reads "Responses request incomplete.
        // Reason: max_output_tokens".
        std::string text = "Responses request " + type.substr(9) + ".";
        if (Object::Ptr response = event->getObject("response")) {
            if (Object::Ptr error = response->getObject("error")) text += " " + TextOf(error, "message");
            if (Object::Ptr details = response->getObject("incomplete_details")) {
                const std::string reason = TextOf(details, "reason");
                text += " Reason: " + (reason.empty() ? std::string("unknown") : reason);
            }
        }
        result.m_error = text;
        result.m_done = true;
        return result;
    }

    // Refusal events share the path and the part keys of ordinary answer text, so a refusal
    // reaches the caller as answer text.
    const bool textDelta = type == "response.output_text.delta" || type == "response.refusal.delta" ||
                           type == "response.reasoning_summary_text.delta";
    const bool textDone = type == "response.output_text.done" || type == "response.refusal.done" ||
                          type == "response.reasoning_summary_text.done";
    if (textDelta || textDone) {
        const bool summary = type.rfind("response.reasoning_summary_text.", 0) == 0;
        const int32_t output = RequireResponsesIndex(event, "output_index");
        const int32_t part = RequireResponsesIndex(event, summary ? "summary_index" : "content_index");
        std::string value;
        if (textDelta)
            value = RequireResponsesField(event, "delta");
        else
            value = RequireResponsesField(event, type == "response.refusal.done" ? "refusal" : "text");
        std::string piece = AcceptTextPiece(state, output, summary, part, std::move(value), textDone);
        (summary ? result.reasoning : result.text) = std::move(piece);
        return result;
    }

    if (type == "response.function_call_arguments.delta") {
        ResponsesFunctionCall& call = CallForEvent(state, event);
        if (call.argumentsDone) Fail("Responses function arguments continued after they ended.");
        AppendFunctionArguments(state, call, RequireResponsesField(event, "delta"), 0);
        return result;
    }

    if (type == "response.function_call_arguments.done") {
        ResponsesFunctionCall& call = CallForEvent(state, event);
        FinishFunctionArguments(state, call, RequireResponsesField(event, "arguments"));
        return result;
    }

    if (type == "response.output_item.added" || type == "response.output_item.done") {
        Object::Ptr item = event->getObject("item");
        // Message and reasoning items are only checked for their type here; their text comes from
        // the text events and the completion.
        if (RequireSupportedOutputItem(item) == "function_call") {
            ResponsesFunctionCall& call =
                TakeOrCreateCall(state, RequireResponsesIndex(event, "output_index"));
            UpdateFunctionCallFromItem(state, call, item, type == "response.output_item.done");
        }
        return result;
    }

    if (type == "response.completed") {
        HandleCompletion(state, event, result);
        return result;
    }

    // Hosted tool events stop the request instead of being skipped like other unknown types.
    if (NamesHostedTool(type))
        Fail("This Responses connection supports function tools only; received: " + type);
    return result;
}
