#pragma once

// Watches a streamed reply for in-text tool-call markup, so the transcript
// shows only the text before it. The visible text only grows; from an opener
// on everything is held back, and once a block is complete (or over the
// size limit) the detector takes no more text until Reset. Thinking sections
// (<think> ... </think>) are visible text and never start a block.
// GUI thread only; one reply at a time.

#include <cstddef>
#include <string>

class StreamingToolCallDetector {
public:
    static constexpr size_t kMaxBlockBytes = 65536;

    void Reset();
    // True exactly when this call found a block.
    bool Feed(const std::string& chunk);

    const std::string& Visible() const { return m_shown; }
    const std::string& HeldBack() const { return m_pending; }
    bool BlockFound() const { return m_done; }

private:
    std::string m_pending;
    std::string m_shown;
    bool m_done = false;
    bool m_inCall = false;
    bool m_inThink = false;
    size_t m_openerLength = 0;
};

// True when `text` contains any of the three tool-call openers.
bool ContainsToolCallOpener(const std::string& text);
