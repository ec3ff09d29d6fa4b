#pragma once

// Turns the body of a streamed chat reply (chat-completions server-sent
// events, or the Responses event stream) into delta, complete and error
// events. Knows nothing of sockets: the worker feeds it the bytes it reads,
// tells it when input ends or a read fails, and the decoder decides what the
// window sees. One decoder per request, used by one thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "transport/assistant_complete_payload.h"
#include "transport/chat_error.h"
#include "transport/chat_request_control.h"
#include "transport/responses_stream.h"
#include "transport/turn_stats.h"

// One native tool call assembled from chat-completions deltas.
struct StreamedToolCall {
    std::string id;          // last non-empty "id"
    std::string type;        // last non-empty "type"
    std::string name;        // last non-empty "function"."name"
    std::string arguments;   // every "function"."arguments" piece
    size_t checkedSize = 0;  // length of m_arguments at the last repetition check
};

// Where the decoder's events go. Each call returns false when the receiver
// is gone; the decoder then stops without posting anything else. Texts are
// valid UTF-8.
class ChatStreamSink {
public:
    virtual ~ChatStreamSink() = default;
    virtual bool PostDeltaEvent(const std::string& text) = 0;
    virtual bool PostErrorEvent(const ChatError& error, const std::string& text) = 0;
    virtual bool PostCompleteEvent(const std::string& text,
                                   std::unique_ptr<AssistantCompletePayload> payload) = 0;
};

class ChatStreamDecoder {
public:
    // Monotonic nanoseconds; injectable so the batching rule can be tested.
    using Clock = std::function<int64_t()>;
    static int64_t SteadyNowNs();

    ChatStreamDecoder(ChatStreamSink& sink, bool responsesMode, const std::string& model, bool isLocal,
                      const ChatStreamLimits& limits, const std::atomic<bool>* cancelled = nullptr,
                      Clock clock = &ChatStreamDecoder::SteadyNowNs);

    // The request is about to be sent: times are measured from here.
    void MarkSent();

    // Body bytes as read. False once the request has ended (final event
    // posted, cancelled or receiver gone): stop reading.
    bool Feed(const char* data, size_t size);
    // End of input: a last line without a line feed is still processed.
    void FinishInput();
    // The read failed with `message` (a complete sentence). After a proper
    // end of the reply the reply still completes; when cancelled, nothing.
    void FailRead(const ChatError& error, const std::string& message);
    // Posts an error that ends the request (after flushing pending text).
    void Fail(const ChatError& error, const std::string& message);

    // Nanoseconds until held-back text is due for posting (0: due now), or
    // -1 when none is held. A reader that would wait for more bytes waits
    // at most this long and then calls PostDueDelta, so text never waits
    // for the next chunk.
    int64_t HeldDeltaDueInNs() const;
    // Posts held-back text whose 12 ms have passed. False once the receiver
    // is gone: stop reading.
    bool PostDueDelta();

    bool Ended() const { return m_ended; }
    // True once, at the first data payload of a chat-completions stream: the
    // worker then switches to the shorter between-data time-out.
    bool TakeTimeoutSwitch();

    const TurnStats& Stats() const { return m_stats; }
    const std::string& ReplyText() const { return m_reply; }

    // Helpers with their own rules, public for tests.
    static double JsonNumberOrMinusOne(const Poco::JSON::Object::Ptr& object, const std::string& key);
    // Length of the prefix of `pending` that does not end inside a UTF-8
    // sequence (the whole text when the tail is not a valid beginning).
    static size_t CompleteUtf8Prefix(const std::string& pending);

private:
    enum class Flow { kContinue, kEndOfStream, kEnded };

    Flow ProcessLine(std::string& line);
    Flow ProcessPayload(const std::string& payload);
    Flow ProcessChatChunk(const Poco::JSON::Object::Ptr& chunk);
    Flow ProcessResponsesEvent(const Poco::JSON::Object::Ptr& event);
    Flow DispatchChatEvent();
    void EndOfStream();

    bool PostDelta(bool flush);
    bool QueueDelta(const std::string& text);
    Flow PostError(const ChatError& error, const std::string& message);
    // The stream broke its format or a limit.
    Flow PostDecodeError(const std::string& message);
    void AppendReplyText(const std::string& text);
    void AppendToolArguments(StreamedToolCall& call, const std::string& text);
    void AddImage(const std::string& url);
    StreamedToolCall* ToolCallAt(int index);
    double ElapsedMs() const;
    void MarkOutput(bool answer);
    std::string ToolCallsJson() const;
    bool CheckRepetition(const std::string& text, size_t* checked, uint64_t minWindow);
    bool IsCancelled() const { return m_cancelled && m_cancelled->load(std::memory_order_acquire); }

    ChatStreamSink& m_sink;
    const bool m_responsesMode;
    const ChatStreamLimits m_limits;
    const std::atomic<bool>* m_cancelled;
    Clock m_clock;
    Poco::JSON::Parser m_parser;

    TurnStats m_stats;
    std::string m_pendingDelta;
    int64_t m_lastPostNs = 0;
    std::string m_reply;
    size_t m_replyChecked = 0;
    bool m_insideThinking = false;
    bool m_sent = false;
    int64_t m_sendNs = 0;
    bool m_gotData = false;
    bool m_done = false;
    bool m_toolOverflow = false;
    int32_t m_promptTokens = -1;
    int32_t m_completionTokens = -1;
    std::vector<StreamedToolCall> m_toolCalls;
    std::vector<std::string> m_images;
    size_t m_imageBytes = 0;
    ResponsesStreamState m_responses;
    std::string m_responsesToolCallsJson;
    std::string m_responsesOutputJson;
    std::string m_line;
    std::string m_event;  // data lines of the event being read
    uint64_t m_bytesRead = 0;
    bool m_timeoutSwitch = false;
    bool m_ended = false;
};
