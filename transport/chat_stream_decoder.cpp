/*
 * Cuts the bytes of a streamed reply into lines, gathers "data:" lines into events, parses each as
 * JSON and passes the text on to a sink in batches. Feed drives ProcessLine and ProcessPayload,
 * which branches to the chat or Responses reader; both add to one full reply text and one queue of
 * unsent text. A Flow value travels back up: kEndOfStream makes the caller run EndOfStream, while
 * kEnded means that nothing more is to be posted. m_done records that the reply finished properly,
 * m_ended that the decoder is closed, and EndOfStream needs the first to choose between completion
 * and error.
 */
#include "transport/chat_stream_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>

#include "app/json_count.h"
#include "app/path_helpers.h"
#include "transport/tool_argument_repetition.h"

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Queued text goes out at whichever comes first: this many bytes, or kDeltaBatchNs since the last
// post.
constexpr size_t kDeltaBatchBytes = 4096;
constexpr int64_t kDeltaBatchNs = 12000000;  // 12 ms
// A repetition check rescans the text, so it runs once per 512 new bytes and not on each small
// delta.
constexpr size_t kRepetitionCheckStep = 512;
constexpr uint64_t kThinkingWindow = 1000;
constexpr uint64_t kDefaultWindow = 32768;
// Bounds the index a server may name, because ToolCallAt grows its vector up to that index.
constexpr int kMaxToolCalls = 128;

const char* const kThinkOpenTag = "<think>";
// The chat form adds a line feed after the tag and the Responses form does not. EndOfStream uses
// the plain form in both modes, since no answer text follows there.
const char* const kThinkCloseChat = "</think>\n";
const char* const kThinkCloseResponses = "</think>";

const char* const kLineTooLong =
    "Stream aborted: the server sent a single line larger than this client will buffer.";
const char* const kChatEventTooLarge =
    "Stream aborted: the server sent a single event larger than this client will buffer.";
const char* const kStreamTooLarge =
    "Stream aborted: response exceeded the maximum size this client will accept.";
const char* const kResponsesEventTooLarge = "Responses event exceeded the maximum buffered size.";
const char* const kToolArgumentsTooLarge =
    "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is stuck in a "
    "loop. "
    "The tool call was not run.";

// Treats a JSON null like a missing key, so a delta such as {"content": null} adds no text.
bool Present(const Object::Ptr& object, const std::string& key) {
    return object && object->has(key) && !object->isNull(key);
}

// The JSON library's text of a value: a string unchanged, anything else as
// written in JSON. Null reads as empty text.
std::string TextOf(const Var& value) {
    if (value.isEmpty()) return std::string();
    if (value.isString()) return value.extract<std::string>();
    if (value.type() == typeid(Object::Ptr) || value.type() == typeid(Array::Ptr))
        return StringifyJsonCompact(value);
    return value.convert<std::string>();
}

bool StartsWithData(const std::string& line) {
    return line.size() >= 5 && line.compare(0, 5, "data:") == 0;
}

// Expects a line that passed StartsWithData. It drops one space at most, so "data:  x" yields " x"
// and "data:" yields empty text.
std::string DataRest(const std::string& line) {
    size_t start = 5;
    if (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
}

RepetitionGuardParams GuardParams(uint64_t minWindow) {
    RepetitionGuardParams params;
    params.minPeriod = 16;
    params.maxPeriod = 4096;
    params.shortPeriodRepeats = 8;
    params.longPeriodFrom = 256;
    params.longPeriodRepeats = 4;
    params.minWindow = minWindow;
    return params;
}

}  // namespace

int64_t ChatStreamDecoder::SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The limits are copied, but the sink and the cancel flag are held by reference and pointer, so
// both must outlive the decoder.
ChatStreamDecoder::ChatStreamDecoder(ChatStreamSink& sink, bool responsesMode, const std::string& model,
                                     bool isLocal, const ChatStreamLimits& limits,
                                     const std::atomic<bool>* cancelled, Clock clock)
    : m_sink(sink),
      m_responsesMode(responsesMode),
      m_limits(limits),
      m_cancelled(cancelled),
      m_clock(std::move(clock)) {
    m_stats.model = model;
    m_stats.modelRemote = isLocal ? 0 : 1;
    // Starts the batching interval at construction, so text that first arrives 12 ms or more later
    // is posted at once.
    m_lastPostNs = m_clock();
}

void ChatStreamDecoder::MarkSent() {
    m_sent = true;
    m_sendNs = m_clock();
}

// Reading the flag clears it. ProcessPayload raises it just for the first payload, so a second
// call returns false.
bool ChatStreamDecoder::TakeTimeoutSwitch() {
    const bool value = m_timeoutSwitch;
    m_timeoutSwitch = false;
    return value;
}

// Lines may be split anywhere between calls: the unfinished tail stays in m_line and the next call
// continues it. With "data: a" and then "b\n", the second call processes "data: ab".
bool ChatStreamDecoder::Feed(const char* data, size_t size) {
    if (m_ended) return false;
    size_t pos = 0;
    while (pos < size) {
        const void* found = std::memchr(data + pos, '\n', size - pos);
        const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
        // Checked before the append, so m_line never grows past lineBytes even when no line feed
        // ever comes.
        if (m_line.size() + (end - pos) > m_limits.lineBytes) {
            if (IsCancelled()) {
                EndOfStream();
                return false;
            }
            PostDecodeError(kLineTooLong);
            return false;
        }
        m_line.append(data + pos, end - pos);
        if (!found) break;
        pos = end + 1;
        Flow flow = ProcessLine(m_line);
        m_line.clear();
        // A detected loop ends the reply as a completed one. Without m_done, EndOfStream would
        // report an unexpected end of the stream instead.
        if (flow == Flow::kContinue && m_stats.repetitionStopped) {
            m_done = true;
            flow = Flow::kEndOfStream;
        }
        if (flow == Flow::kEndOfStream) EndOfStream();
        if (flow != Flow::kContinue) return false;
    }
    return !m_ended;
}

void ChatStreamDecoder::FinishInput() {
    if (m_ended) return;
    Flow flow = Flow::kContinue;
    // The last line may lack its line feed, so what is left in m_line is processed as a whole line
    // before the stream is closed.
    if (!m_line.empty()) {
        flow = ProcessLine(m_line);
        m_line.clear();
    }
    // A chat-completions event cut off by the end of input is still read.
    if (flow == Flow::kContinue && !m_responsesMode && !m_stats.repetitionStopped) flow = DispatchChatEvent();
    if (flow == Flow::kContinue && m_stats.repetitionStopped) m_done = true;
    // kContinue and kEndOfStream both lead to the closing step, since no more input can come.
    // After kEnded the final event was already dealt with.
    if (flow != Flow::kEnded) EndOfStream();
}

// Order matters: cancellation wins and stays silent, then a finished reply completes, and just
// what remains is reported as a read error.
void ChatStreamDecoder::FailRead(const ChatError& error, const std::string& message) {
    if (m_ended) return;
    if (IsCancelled()) {
        m_ended = true;
        return;
    }
    // The reply had properly ended (a connection dropped while waiting for
    // the usage chunk after the finish reason): it still completes.
    if (m_done) {
        EndOfStream();
        return;
    }
    PostError(error, message);
}

void ChatStreamDecoder::Fail(const ChatError& error, const std::string& message) {
    if (!m_ended) PostError(error, message);
}

ChatStreamDecoder::Flow ChatStreamDecoder::ProcessLine(std::string& line) {
    // EndOfStream, which the caller runs on this value, sees the same cancel flag and closes
    // without posting.
    if (IsCancelled()) return Flow::kEndOfStream;
    // The added one stands for the line feed that Feed removed, so blank lines count towards the
    // stream limit too.
    m_bytesRead += line.size() + 1;
    if (m_bytesRead > m_limits.streamBytes) return PostDecodeError(kStreamTooLarge);
    // Accepts CRLF line ends. It must come before the blank-line tests below, or "\r" would not be
    // seen as the end of an event.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    if (m_responsesMode) {
        if (StartsWithData(line)) {
            const std::string rest = DataRest(line);
            // The limit is tested before appending and counts one byte for the joining line feed,
            // also for the first data line of an event.
            if (m_event.size() + 1 + rest.size() > m_limits.eventBytes)
                return PostDecodeError(kResponsesEventTooLarge);
            if (!m_event.empty()) m_event += '\n';
            m_event += rest;
            return Flow::kContinue;
        }
        // A blank line closes the event. Other fields, such as "event:" lines, are skipped, and so
        // are blank lines with nothing buffered.
        if (!line.empty() || m_event.empty()) return Flow::kContinue;
        std::string payload;
        // Swapping empties m_event before the payload is processed, so the next data line starts a
        // new event.
        payload.swap(m_event);
        return ProcessPayload(payload);
    }

    // Chat completions: events end at a blank line; data lines of one event
    // are joined with a line feed. Servers that leave out the blank line are
    // met too: a data line after a buffered payload that is already complete
    // starts a new event.
    if (line.empty()) return DispatchChatEvent();
    if (!StartsWithData(line)) return Flow::kContinue;
    std::string rest = DataRest(line);
    if (!m_event.empty()) {
        bool complete = m_event == "[DONE]";
        if (!complete) {
            // Parsing serves as the test for completeness. A buffered {"a":1} is dispatched when
            // another data line follows, whereas {"a": does not parse and is joined with the next
            // line.
            try {
                m_parser.reset();
                complete = m_parser.parse(m_event).type() == typeid(Object::Ptr);
            } catch (...) {
                complete = false;
            }
        }
        if (complete) {
            const Flow flow = DispatchChatEvent();
            if (flow != Flow::kContinue) return flow;
        }
    }
    if (m_event.size() + 1 + rest.size() > m_limits.eventBytes) return PostDecodeError(kChatEventTooLarge);
    if (!m_event.empty()) m_event += '\n';
    m_event += rest;
    return Flow::kContinue;
}

// Does nothing on an empty buffer, so repeated blank lines and a finished input without a partial
// event are harmless here.
ChatStreamDecoder::Flow ChatStreamDecoder::DispatchChatEvent() {
    if (m_event.empty()) return Flow::kContinue;
    std::string payload;
    payload.swap(m_event);
    return ProcessPayload(payload);
}

// The two modes differ in strictness: a payload that is not a JSON object is skipped in a chat
// stream but ends a Responses stream with an error.
ChatStreamDecoder::Flow ChatStreamDecoder::ProcessPayload(const std::string& payload) {
    if (payload == "[DONE]") {
        // Responses streams are marked done by their own terminal event. A bare "[DONE]" there
        // leaves m_done unset, so EndOfStream reports an early end.
        if (!m_responsesMode) m_done = true;
        return Flow::kEndOfStream;
    }
    // Must be tested before m_gotData is set on the next line, which is what limits the switch to
    // the first payload.
    if (!m_responsesMode && !m_gotData) m_timeoutSwitch = true;
    m_gotData = true;
    // ElapsedMs gives -1 until MarkSent has run, in which case the field keeps its unset value.
    if (m_stats.firstByteMs == -1) m_stats.firstByteMs = ElapsedMs();

    Object::Ptr object;
    try {
        Var root;
        try {
            // The parser is shared between calls and may hold the state of a failed parse, so each
            // parse starts with a reset.
            m_parser.reset();
            root = m_parser.parse(payload);
        } catch (...) {
            // The JSON reader refuses malformed UTF-8; a repaired payload keeps
            // the rest of the chunk's text instead of losing all of it.
            std::string repaired = RepairUtf8(payload);
            // When repair changed nothing, the fault is in the JSON and not the encoding. The
            // rethrow hands the first exception to the outer handlers.
            if (repaired == payload) throw;
            m_parser.reset();
            root = m_parser.parse(repaired);
        }
        if (root.type() == typeid(Object::Ptr)) object = root.extract<Object::Ptr>();
    } catch (const Poco::JSON::JSONException&) {
        if (m_responsesMode) return PostDecodeError("Invalid JSON in the Responses stream.");
        return Flow::kContinue;
    } catch (...) {
        if (m_responsesMode) return PostDecodeError("Malformed event in the Responses stream.");
        return Flow::kContinue;
    }
    if (!object) {
        if (m_responsesMode) return PostDecodeError("Malformed event in the Responses stream.");
        return Flow::kContinue;
    }

    Flow flow = Flow::kContinue;
    if (m_responsesMode) {
        flow = ProcessResponsesEvent(object);
    } else {
        try {
            flow = ProcessChatChunk(object);
        } catch (...) {
            // A chunk the JSON library cannot walk is skipped; reading goes on.
            flow = Flow::kContinue;
        }
    }
    // Chunks that carry no text (tool-call arguments, usage) still let held
    // text out once its 12 ms have passed.
    if (flow == Flow::kContinue && !m_pendingDelta.empty() && m_clock() - m_lastPostNs >= kDeltaBatchNs &&
        !PostDelta(false)) {
        m_ended = true;
        return Flow::kEnded;
    }
    return flow;
}

ChatStreamDecoder::Flow ChatStreamDecoder::ProcessChatChunk(const Object::Ptr& chunk) {
    // Used when the receiver has gone: it closes the decoder so that neither Feed nor FinishInput
    // posts a final event.
    auto gone = [this]() {
        m_ended = true;
        return Flow::kEnded;
    };

    if (chunk->has("error")) {
        std::string message;
        // The message is taken from "error"."message" if there is one, else from the whole error
        // value. A message that turns out empty is replaced by a fixed sentence.
        try {
            const Var error = chunk->get("error");
            Object::Ptr errorObject = chunk->getObject("error");
            if (errorObject && errorObject->has("message")) {
                try {
                    message = TextOf(errorObject->get("message"));
                } catch (...) {
                    message = TextOf(error);
                }
            } else {
                message = TextOf(error);
            }
        } catch (...) {
            message.clear();
        }
        if (message.empty()) message = "Server returned an error mid-stream";
        return PostError(ClassifyServerError(message, {ChatErrorKind::ServerError}),
                         "Stream error: " + message);
    }

    // Read before the usage block, which can return early; timings sent in that same chunk would
    // otherwise be lost.
    if (Present(chunk, "timings")) {
        Object::Ptr timings = chunk->getObject("timings");
        if (timings) {
            m_stats.serverTimings = true;
            m_stats.serverPromptN = JsonCountMember(timings, "prompt_n").value_or(-1);
            m_stats.serverCacheN = JsonCountMember(timings, "cache_n").value_or(-1);
            m_stats.serverPredictedN = JsonCountMember(timings, "predicted_n").value_or(-1);
            m_stats.serverPromptMs = JsonNumberOrMinusOne(timings, "prompt_ms");
            m_stats.serverPredictedMs = JsonNumberOrMinusOne(timings, "predicted_ms");
            m_stats.serverPromptPerSecond = JsonNumberOrMinusOne(timings, "prompt_per_second");
            m_stats.serverPredictedPerSecond = JsonNumberOrMinusOne(timings, "predicted_per_second");
        }
    }

    if (Present(chunk, "usage")) {
        Object::Ptr usage = chunk->getObject("usage");
        if (usage) {
            // Each count is overwritten just when the chunk supplies a usable value, so a later
            // partial usage object does not erase earlier numbers.
            if (const auto n = JsonCountMember(usage, "prompt_tokens")) m_promptTokens = *n;
            if (const auto n = JsonCountMember(usage, "completion_tokens")) m_completionTokens = *n;
            if (const auto n = JsonCountMember(usage->getObject("prompt_tokens_details"), "cached_tokens"))
                m_stats.cachedTokens = *n;
            if (const auto n =
                    JsonCountMember(usage->getObject("completion_tokens_details"), "reasoning_tokens"))
                m_stats.reasoningTokens = *n;
            // The usage chunk after the finish reason ends the reply without
            // waiting for "[DONE]".
            if (m_done && m_promptTokens >= 0) return Flow::kEndOfStream;
        }
    }

    Array::Ptr choices = chunk->getArray("choices");
    // Chunks that carry just usage or timings have no choices and end here. Of several choices,
    // the first alone is read.
    if (!choices || choices->size() == 0) return Flow::kContinue;
    Object::Ptr choice = choices->getObject(0);
    if (!choice) return Flow::kContinue;

    Object::Ptr delta = choice->getObject("delta");
    if (delta) {
        std::string thinking;
        try {
            // The two names are alternatives. With both present the first wins, so the same
            // reasoning is not added twice.
            if (Present(delta, "reasoning_content"))
                thinking = TextOf(delta->get("reasoning_content"));
            else if (Present(delta, "reasoning"))
                thinking = TextOf(delta->get("reasoning"));
        } catch (...) {
            thinking.clear();
        }
        // Reasoning is handled before content, so a delta holding both opens the block, adds the
        // reasoning and then closes it ahead of the answer.
        if (!thinking.empty()) {
            MarkOutput(false);
            std::string piece;
            // The opening tag joins the first reasoning piece. Setting the flag before
            // AppendReplyText also selects the thinking window for the repetition check.
            if (!m_insideThinking) {
                piece = kThinkOpenTag;
                m_insideThinking = true;
            }
            piece += thinking;
            AppendReplyText(piece);
            if (!QueueDelta(piece)) return gone();
        }

        std::string content;
        try {
            if (Present(delta, "content")) content = TextOf(delta->get("content"));
        } catch (...) {
            content.clear();
        }
        if (!content.empty()) {
            MarkOutput(true);
            std::string piece;
            // The first answer text after reasoning carries the closing tag. Pieces "a" and "b" as
            // reasoning, then "c" as content, become "<think>ab</think>\nc".
            if (m_insideThinking) {
                piece = kThinkCloseChat;
                m_insideThinking = false;
            }
            piece += content;
            AppendReplyText(piece);
            if (!QueueDelta(piece)) return gone();
        }

        if (Present(delta, "images")) {
            MarkOutput(true);
            try {
                Array::Ptr images = delta->getArray("images");
                for (size_t i = 0; images && i < images->size(); ++i) {
                    // Each element has its own handler, so one unreadable image does not drop
                    // those after it.
                    try {
                        const Var element = images->get(static_cast<unsigned int>(i));
                        if (element.type() == typeid(Object::Ptr)) {
                            Object::Ptr image = element.extract<Object::Ptr>();
                            Object::Ptr imageUrl =
                                Present(image, "image_url") ? image->getObject("image_url") : nullptr;
                            if (imageUrl && imageUrl->has("url"))
                                AddImage(TextOf(imageUrl->get("url")));
                            else if (image->has("url"))
                                AddImage(TextOf(image->get("url")));
                        } else {
                            AddImage(TextOf(element));
                        }
                    } catch (...) {
                    }
                }
            } catch (...) {
            }
        }

        if (Present(delta, "tool_calls")) {
            MarkOutput(true);
            try {
                Array::Ptr calls = delta->getArray("tool_calls");
                for (size_t i = 0; calls && i < calls->size(); ++i) {
                    Object::Ptr element = calls->getObject(static_cast<unsigned int>(i));
                    if (!element) continue;
                    // A missing or unusable index becomes -1, for which ToolCallAt returns null,
                    // and the element is skipped.
                    const int index = JsonCountMember(element, "index").value_or(-1);
                    StreamedToolCall* call = ToolCallAt(index);
                    if (!call) continue;
                    // Id, type, name and arguments are read under separate handlers, so a bad
                    // value in one still lets the others through. Empty values do not overwrite
                    // what an earlier delta supplied.
                    try {
                        const std::string id =
                            Present(element, "id") ? TextOf(element->get("id")) : std::string();
                        if (!id.empty()) call->id = id;
                    } catch (...) {
                    }
                    try {
                        const std::string type =
                            Present(element, "type") ? TextOf(element->get("type")) : std::string();
                        if (!type.empty()) call->type = type;
                    } catch (...) {
                    }
                    Object::Ptr function =
                        Present(element, "function") ? element->getObject("function") : nullptr;
                    if (!function) continue;
                    try {
                        const std::string name =
                            Present(function, "name") ? TextOf(function->get("name")) : std::string();
                        if (!name.empty()) call->name = name;
                    } catch (...) {
                    }
                    try {
                        if (Present(function, "arguments")) {
                            const std::string piece = TextOf(function->get("arguments"));
                            // The limit applies to each call by itself. An oversized piece is not
                            // appended; the flag carries the result out of the nested handlers to
                            // the check after the loop.
                            if (call->arguments.size() + piece.size() > m_limits.toolArgumentBytes)
                                m_toolOverflow = true;
                            else
                                AppendToolArguments(*call, piece);
                        }
                    } catch (...) {
                    }
                }
            } catch (...) {
            }
            if (m_toolOverflow) return PostDecodeError(kToolArgumentsTooLarge);
        }
    }

    try {
        // An empty reason counts as none. With usage already known the reply ends here; otherwise
        // reading goes on for the usage chunk, "[DONE]" or the end of input.
        if (Present(choice, "finish_reason") && !TextOf(choice->get("finish_reason")).empty()) {
            m_done = true;
            if (m_promptTokens >= 0) return Flow::kEndOfStream;
        }
    } catch (...) {
    }
    return Flow::kContinue;
}

// Exceptions are turned into outcomes here because ProcessPayload guards just the chat path. Only
// a repetition in tool arguments counts as a finished reply; other failures are posted as errors.
ChatStreamDecoder::Flow ChatStreamDecoder::ProcessResponsesEvent(const Object::Ptr& event) {
    ResponsesEventResult result;
    try {
        result = HandleResponsesEvent(m_responses, event);
    } catch (const cv_responses::ToolArgumentRepetition&) {
        m_stats.repetitionStopped = true;
        m_done = true;
        return Flow::kEndOfStream;
    } catch (const Poco::Exception&) {
        return PostDecodeError("Malformed event in the Responses stream.");
    } catch (const std::exception& e) {
        return PostDecodeError(std::string("Error: ") + e.what());
    }
    if (!result.m_error.empty())
        return PostError(ClassifyServerError(result.m_error, {ChatErrorKind::ServerError}), result.m_error);
    if (!result.reasoning.empty()) MarkOutput(false);
    if (!result.text.empty()) MarkOutput(true);
    if (!result.reasoning.empty()) {
        std::string piece;
        if (!m_insideThinking) {
            piece = kThinkOpenTag;
            m_insideThinking = true;
        }
        piece += result.reasoning;
        AppendReplyText(piece);
        if (!QueueDelta(piece)) {
            m_ended = true;
            return Flow::kEnded;
        }
    }
    if (!result.text.empty()) {
        std::string piece;
        if (m_insideThinking) {
            piece = kThinkCloseResponses;
            m_insideThinking = false;
        }
        piece += result.text;
        AppendReplyText(piece);
        if (!QueueDelta(piece)) {
            m_ended = true;
            return Flow::kEnded;
        }
    }
    // Checked after the text above is queued, so text delivered with the terminal event is still
    // part of the reply.
    if (result.m_done) {
        m_promptTokens = result.inputTokens;
        m_completionTokens = result.outputTokens;
        m_stats.cachedTokens = result.cachedTokens;
        m_stats.reasoningTokens = result.reasoningTokens;
        m_responsesToolCallsJson = result.m_toolCallsJson;
        m_responsesOutputJson = result.outputJson;
        m_done = true;
        return Flow::kEndOfStream;
    }
    return Flow::kContinue;
}

// Runs at most once, since m_ended is set before anything is posted. A cancelled request posts
// nothing, an unfinished one gets an error, and a finished one a completion event.
void ChatStreamDecoder::EndOfStream() {
    if (m_ended) return;
    m_ended = true;
    const bool cancelled = IsCancelled();
    if (cancelled) return;
    if (!m_done) {
        PostDelta(true);
        m_sink.PostErrorEvent({ChatErrorKind::StreamDecode},
                              m_gotData ? "Stream ended unexpectedly before the server sent a terminal event."
                                        : "Stream ended before the server sent any response data.");
        return;
    }
    // Reasoning with no answer after it would leave the tag open, so it is closed in both the
    // reply and the deltas.
    if (m_insideThinking) {
        m_insideThinking = false;
        AppendReplyText(kThinkCloseResponses);
        if (!QueueDelta(kThinkCloseResponses)) return;
    }
    // Calls gathered before a loop was found may be incomplete or part of it, so none is handed
    // on. This follows the closing tag because appending that tag can itself run the check which
    // sets the flag.
    if (m_stats.repetitionStopped) {
        m_toolCalls.clear();
        m_responsesToolCallsJson.clear();
        m_responsesOutputJson.clear();
    }
    std::string toolCallsJson = m_responsesMode ? m_responsesToolCallsJson : ToolCallsJson();
    // Held text must go out before the completion event, and with flush set even a cut-off UTF-8
    // tail is sent, as no bytes can follow.
    if (!PostDelta(true)) return;
    m_stats.totalMs = ElapsedMs();
    m_stats.promptTokens = m_promptTokens;
    m_stats.completionTokens = m_completionTokens;
    auto payload = std::make_unique<AssistantCompletePayload>();
    payload->m_stats = m_stats;
    payload->m_toolCallsJson = std::move(toolCallsJson);
    payload->m_promptTokens = m_promptTokens;
    payload->m_completionTokens = m_completionTokens;
    payload->m_images = std::move(m_images);
    payload->m_responsesOutputJson = std::move(m_responsesOutputJson);
    // The reply is repaired as a whole, so characters split between chunks are already joined by
    // then.
    m_sink.PostCompleteEvent(RepairUtf8(m_reply), std::move(payload));
}

// Without flush, a character split at the end stays queued for its remaining bytes. Returns false
// just when the sink refuses the text; having nothing to send counts as success.
bool ChatStreamDecoder::PostDelta(bool flush) {
    if (m_pendingDelta.empty()) return true;
    const size_t length = flush ? m_pendingDelta.size() : CompleteUtf8Prefix(m_pendingDelta);
    if (length == 0) return true;
    std::string piece = RepairUtf8(m_pendingDelta.substr(0, length));
    // Removed before the sink is called, so the same text cannot be posted twice, whatever the
    // sink answers.
    m_pendingDelta.erase(0, length);
    m_lastPostNs = m_clock();
    return m_sink.PostDeltaEvent(piece);
}

int64_t ChatStreamDecoder::HeldDeltaDueInNs() const {
    // A queue holding just the start of one character also counts as nothing held; otherwise the
    // reader would wake repeatedly with nothing to post.
    if (m_ended || IsCancelled() || m_pendingDelta.empty() || CompleteUtf8Prefix(m_pendingDelta) == 0)
        return -1;
    // With the last post at 100 ms and the clock at 105 ms this gives 7000000. At 120 ms the
    // difference is negative and becomes 0, since -1 is reserved for nothing held.
    return std::max<int64_t>(0, m_lastPostNs + kDeltaBatchNs - m_clock());
}

// Calling it too early is harmless: it returns true and leaves the text queued.
bool ChatStreamDecoder::PostDueDelta() {
    if (m_ended) return false;
    if (IsCancelled() || m_pendingDelta.empty() || m_clock() - m_lastPostNs < kDeltaBatchNs) return true;
    if (PostDelta(false)) return true;
    m_ended = true;
    return false;
}

// Expects the caller to close the decoder on false, as it does not set m_ended itself.
bool ChatStreamDecoder::QueueDelta(const std::string& text) {
    if (text.empty()) return true;
    m_pendingDelta += text;
    if (m_pendingDelta.size() >= kDeltaBatchBytes || m_clock() - m_lastPostNs >= kDeltaBatchNs)
        return PostDelta(false);
    return true;
}

ChatStreamDecoder::Flow ChatStreamDecoder::PostDecodeError(const std::string& message) {
    return PostError({ChatErrorKind::StreamDecode}, message);
}

ChatStreamDecoder::Flow ChatStreamDecoder::PostError(const ChatError& error, const std::string& message) {
    // Set before posting, so every later call sees a closed decoder even if the sink refuses the
    // text.
    m_ended = true;
    // A cancelled request posts nothing more.
    if (IsCancelled()) return Flow::kEnded;
    // Text already received goes out ahead of the error, and a sink that refuses that text is not
    // sent the error.
    if (PostDelta(true)) m_sink.PostErrorEvent(error, RepairUtf8(message));
    return Flow::kEnded;
}

bool ChatStreamDecoder::CheckRepetition(const std::string& text, size_t* checked, uint64_t minWindow) {
    *checked = text.size();
    return DetectRepeatingToolArguments(text, GuardParams(minWindow));
}

// Splits the text at check points, so the result does not depend on how the server cut its chunks.
// With 500 bytes held and 100 arriving, 12 are added, the check runs at 512, and the other 88 wait
// for the check at 1024.
void ChatStreamDecoder::AppendReplyText(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Once a loop is found the rest is appended unchecked, so the reply still matches what is
        // queued as deltas.
        if (m_stats.repetitionStopped) {
            m_reply.append(text, pos, std::string::npos);
            return;
        }
        const size_t target = m_replyChecked + kRepetitionCheckStep;
        const size_t take =
            std::min(text.size() - pos, target > m_reply.size() ? target - m_reply.size() : 0);
        m_reply.append(text, pos, take);
        pos += take;
        // CheckRepetition moves m_replyChecked to the current size, which puts the next target 512
        // bytes ahead. That keeps the amount taken above zero and lets the loop finish.
        if (m_reply.size() >= target &&
            CheckRepetition(m_reply, &m_replyChecked, m_insideThinking ? kThinkingWindow : kDefaultWindow))
            m_stats.repetitionStopped = true;
    }
}

// Works like AppendReplyText, but each call keeps its own checkedSize, so interleaved calls do not
// disturb each other's check points.
void ChatStreamDecoder::AppendToolArguments(StreamedToolCall& call, const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (m_stats.repetitionStopped) {
            call.arguments.append(text, pos, std::string::npos);
            return;
        }
        const size_t target = call.checkedSize + kRepetitionCheckStep;
        const size_t take =
            std::min(text.size() - pos, target > call.arguments.size() ? target - call.arguments.size() : 0);
        call.arguments.append(text, pos, take);
        pos += take;
        if (call.arguments.size() >= target &&
            CheckRepetition(call.arguments, &call.checkedSize, kDefaultWindow))
            m_stats.repetitionStopped = true;
    }
}

// Empty, oversized and repeated images are dropped silently and do not use up the total allowance.
void ChatStreamDecoder::AddImage(const std::string& url) {
    if (url.empty() || url.size() > m_limits.imageBytes) return;
    if (m_imageBytes + url.size() > m_limits.imageTotalBytes) return;
    for (const std::string& known : m_images)
        if (known == url) return;
    m_imageBytes += url.size();
    m_images.push_back(url);
}

// The returned pointer holds until the next call, because a resize may move the elements. Gaps are
// allowed: index 2 arriving first creates empty entries 0 and 1.
StreamedToolCall* ChatStreamDecoder::ToolCallAt(int index) {
    if (index < 0 || index >= kMaxToolCalls) return nullptr;
    if (m_toolCalls.size() < static_cast<size_t>(index) + 1)
        m_toolCalls.resize(static_cast<size_t>(index) + 1);
    return &m_toolCalls[static_cast<size_t>(index)];
}

double ChatStreamDecoder::ElapsedMs() const {
    if (!m_sent) return -1;
    return static_cast<double>(m_clock() - m_sendNs) / 1e6;
}

// Reasoning sets the first and last token times, while the first content time waits for answer
// output. Before MarkSent there is no start time, so nothing is recorded.
void ChatStreamDecoder::MarkOutput(bool answer) {
    const double t = ElapsedMs();
    if (t < 0) return;
    if (m_stats.firstTokenMs == -1) m_stats.firstTokenMs = t;
    if (answer && m_stats.firstContentMs == -1) m_stats.firstContentMs = t;
    m_stats.lastTokenMs = t;
}

std::string ChatStreamDecoder::ToolCallsJson() const {
    Array::Ptr calls = new Array;
    for (size_t i = 0; i < m_toolCalls.size(); ++i) {
        const StreamedToolCall& call = m_toolCalls[i];
        // Skips the empty entries left by gaps in the indexes. Empty text is returned when no call
        // remains.
        if (call.id.empty() && call.name.empty() && call.arguments.empty()) continue;
        Object::Ptr function = new Object;
        function->set("name", call.name);
        function->set("arguments", call.arguments);
        Object::Ptr object = new Object;
        // The substitute id uses the position in the vector, so skipped entries keep it stable: a
        // nameless id at index 2 becomes "call_2".
        object->set("id", call.id.empty() ? "call_" + std::to_string(i) : call.id);
        object->set("type", call.type.empty() ? std::string("function") : call.type);
        object->set("function", function);
        calls->add(object);
    }
    if (calls->size() == 0) return std::string();
    return StringifyJsonCompact(calls);
}

double ChatStreamDecoder::JsonNumberOrMinusOne(const Object::Ptr& object, const std::string& key) {
    if (!object || !object->has(key) || object->isNull(key)) return -1;
    try {
        return object->get(key).convert<double>();
    } catch (...) {
        return -1;
    }
}

// Steps back over trailing continuation bytes to their lead byte and compares the length it
// announces with what is there. For "a", 0xE2, 0x82 the lead needs 3 bytes and 2 are present, so
// the result is 1 and just "a" is ready.
size_t ChatStreamDecoder::CompleteUtf8Prefix(const std::string& pending) {
    const size_t size = pending.size();
    size_t i = size;
    size_t continuation = 0;
    while (i > 0 && continuation < 4 && (static_cast<unsigned char>(pending[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    // No lead byte was found, or there are more continuation bytes than a sequence can have.
    // Waiting would not mend this, so the whole text is released.
    if (i == 0 || continuation == 4) return size;
    const unsigned char lead = static_cast<unsigned char>(pending[i - 1]);
    size_t needed = 0;
    if (lead < 0x80)
        needed = 1;
    else if ((lead & 0xE0) == 0xC0)
        needed = 2;
    else if ((lead & 0xF0) == 0xE0)
        needed = 3;
    else if ((lead & 0xF8) == 0xF0)
        needed = 4;
    // A byte that cannot start a sequence will never be completed, so the text is not held back
    // for it; PostDelta passes it through RepairUtf8.
    if (needed == 0) return size;
    return continuation + 1 < needed ? i - 1 : size;
}
