#pragma once

// Watches a streamed reply for in-text tool-call markup, so the transcript
// shows the reply's prose but never a byte of a block. It recognises the
// openers, closers and block forms of the finished-reply parser (but tries
// none of its recoveries for blocks without a closer). The shown text only
// grows and depends only on the text fed so far, not on how it was split;
// held back are an open block and only the tail that could still grow into
// an opener or a thinking tag. Once a block is complete (or over the size
// limit) the detector takes no more text until Reset. Thinking sections
// (<think> ... </think>), tags included, are shown and never start a block.
// GUI thread only; one reply at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_invocation.h"

class StreamingToolCallDetector {
public:
    static constexpr size_t kMaxBlockBytes = kMaxToolCallBlockBytes;

    void Reset();
    // True exactly when this call reported a block (complete or over the
    // limit); Call() then holds it. Later calls return false until Reset.
    bool Feed(const std::string& chunk);

    // All text released as safe to show, in stream order.
    const std::string& Visible() const { return m_shown; }
    // Received text not yet released: an open or reported block from its
    // opener on, or a tail that may still become an opener or a tag.
    const std::string& HeldBack() const { return m_pending; }
    bool BlockFound() const { return m_done; }
    const ToolInvocation& Call() const { return m_call; }
    bool InCall() const { return m_inCall; }
    bool InThink() const { return m_inThink; }
    size_t OpenerLength() const { return m_openerLength; }

private:
    // Moves the first `count` bytes of the held text to the shown text.
    void Release(size_t count);
    // The open block at the start of the held text: true when it was
    // reported, false with `again` set when it proved to be thinking text.
    bool StepInCall(bool& again);

    std::string m_pending;
    std::string m_shown;
    ToolInvocation m_call;
    bool m_done = false;
    bool m_inCall = false;
    bool m_inThink = false;
    uint64_t m_blockStart = 0;  // the open block always starts the held text
    uint64_t m_openerLength = 0;
    size_t m_searchFrom = 0;  // where the open block's next search resumes
};
