#pragma once

// The stream decoder fed one body twice, whole and in the chunks the input
// names: the events must not depend on where the network split the body,
// and a completed reply's text is exactly its joined deltas.
//
// The payloads go through POCO's JSON parser, which is not instrumented:
// coverage sees only the decoder's side, so the numbers inside (counts,
// indexes) are reached by the dictionary and the seeds, and their edge
// values by the decoders' table tests.

#include <atomic>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "transport/chat_stream_decoder.h"

namespace fuzz {

struct RecordedStream : ChatStreamSink {
    bool PostDeltaEvent(const std::string& text) override {
        Check(IsValidUtf8(text), "a delta is valid UTF-8", text);
        deltas += text;
        return true;
    }
    bool PostErrorEvent(const ChatError&, const std::string& text) override {
        Check(!ended, "one final event per request");
        Check(IsValidUtf8(text), "an error is valid UTF-8", text);
        ended = true;
        error = text;
        return true;
    }
    bool PostCompleteEvent(const std::string& text, std::unique_ptr<AssistantCompletePayload>) override {
        Check(!ended, "one final event per request");
        Check(IsValidUtf8(text), "the completed text is valid UTF-8", text);
        ended = true;
        completed = true;
        final = text;
        return true;
    }
    std::string deltas;
    std::string final;
    std::string error;
    bool ended = false;
    bool completed = false;
};

inline void Decode(const std::vector<std::string>& chunks, bool responses, RecordedStream& sink) {
    ChatStreamLimits limits;
    ChatStreamDecoder decoder(sink, responses, "m", false, limits, nullptr, [] { return int64_t(1); });
    decoder.MarkSent();
    bool open = true;
    for (const std::string& chunk : chunks) {
        if (!decoder.Feed(chunk.data(), chunk.size())) {
            open = false;
            break;
        }
    }
    if (open) decoder.FinishInput();
}

inline int DecodeBothWays(const uint8_t* data, size_t size, bool responses) {
    const SplitInput input = Split(data, size);
    RecordedStream whole;
    Decode({input.body}, responses, whole);
    RecordedStream split;
    Decode(Chunks(input), responses, split);
    Check(whole.completed == split.completed, "completion does not depend on the chunking");
    Check(whole.final == split.final, "the completed text does not depend on the chunking",
          whole.final + "\n---\n" + split.final);
    Check(whole.error == split.error, "the error does not depend on the chunking",
          whole.error + "\n---\n" + split.error);
    for (const RecordedStream* s : {&whole, &split}) {
        if (s->completed)
            Check(s->deltas == s->final, "the joined deltas are the completed text",
                  s->deltas + "\n---\n" + s->final);
    }
    return 0;
}

}  // namespace fuzz
