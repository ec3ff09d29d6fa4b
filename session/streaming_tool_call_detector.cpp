/*
 * Splits a streamed reply into text that may be shown and a tool call that must not be. Feed
 * collects chunks in m_pending and moves text to m_shown once it can no longer be the start of a
 * marker. It works in three states, plain text, thinking and inside a call, and loops until the
 * pending text allows no further step. It returns true once, when a call is closed or has grown
 * too large; later chunks are ignored until Reset.
 */
#include "session/streaming_tool_call_detector.h"

namespace {

constexpr const char* kOpenerTagged = "<tool_call>";           // 11
constexpr const char* kOpenerCall = "<|tool_call>call";        // 16
constexpr const char* kOpenerCallColon = "<|tool_call>call:";  // 17
// One less than the marker awaited: the longest opener has 17 characters, so up to 16 may be an
// unfinished one, and "</think>" has 8, so 7 are held while thinking.
constexpr size_t kHoldPlain = 16;
constexpr size_t kHoldThink = 7;

// Earliest opener at or after `from`; at one position the longer wins.
size_t FindOpener(const std::string& text, size_t from, size_t& length) {
    size_t best = std::string::npos;
    length = 0;
    for (const char* opener : {kOpenerCallColon, kOpenerCall, kOpenerTagged}) {
        const size_t at = text.find(opener, from);
        const size_t len = std::char_traits<char>::length(opener);
        if (at == std::string::npos) continue;
        // The openers overlap: text with "<|tool_call>call:" also matches the form without the
        // colon at the same position, and the length settles it.
        if (at < best || (at == best && len > length)) {
            best = at;
            length = len;
        }
    }
    return best;
}

// The opener's length doubles as its kind: only the 17-character form also accepts "<tool_call|>",
// and the earlier closer wins. The result is npos when none has arrived, although closerLength is
// set even then.
size_t FindCloser(const std::string& text, size_t from, size_t openerLength, size_t& closerLength) {
    size_t best = text.find("</tool_call>", from);
    closerLength = 12;
    if (openerLength == 17) {
        const size_t alt = text.find("<tool_call|>", from);
        if (alt != std::string::npos && (best == std::string::npos || alt < best)) {
            best = alt;
            closerLength = 12;
        }
    }
    return best;
}

// Whether the span after an opener already names a tool, so a later
// "</think>" does not turn the opener into thinking text.
bool SpanHasToolName(const std::string& text, size_t begin, size_t end, size_t openerLength) {
    // The colon form counts as a call at once. The others need "<function=" or a complete <name>
    // pair within the span.
    if (openerLength == 17) return true;
    const std::string span = text.substr(begin, end - begin);
    if (span.find("<function=") != std::string::npos) return true;
    const size_t name = span.find("<name>");
    if (name == std::string::npos) return false;
    return span.find("</name>", name + 6) != std::string::npos;
}

}  // namespace

bool ContainsToolCallOpener(const std::string& text) {
    size_t length = 0;
    return FindOpener(text, 0, length) != std::string::npos;
}

void StreamingToolCallDetector::Reset() {
    m_pending.clear();
    m_shown.clear();
    m_done = false;
    m_inCall = false;
    m_inThink = false;
    m_openerLength = 0;
}

bool StreamingToolCallDetector::Feed(const std::string& chunk) {
    if (m_done) return false;
    m_pending += chunk;
    for (;;) {
        if (m_inCall) {
            const size_t L = m_openerLength;
            size_t closerLength = 0;
            // In this state m_pending begins with the opener, so the searches start just past it.
            const size_t closer = FindCloser(m_pending, L, L, closerLength);
            const size_t thinkEnd = m_pending.find("</think>", L);
            // An opener stays a call unless "</think>" arrives before any closer and no tool name
            // stands between. "<tool_call> maybe</think>" is therefore shown as text, and scanning
            // resumes after it.
            const bool isCall = thinkEnd == std::string::npos ||
                                (closer != std::string::npos && closer <= thinkEnd) ||
                                SpanHasToolName(m_pending, L, thinkEnd, L);
            if (isCall) {
                // The size limit ends a call that never closes. The block stays in m_pending and
                // is not added to m_shown.
                if (closer != std::string::npos || m_pending.size() > kMaxBlockBytes) {
                    m_done = true;
                    return true;
                }
                return false;
            }
            m_shown.append(m_pending, 0, thinkEnd + 8);
            m_pending.erase(0, thinkEnd + 8);
            m_inCall = false;
            m_openerLength = 0;
            continue;
        }
        if (m_inThink) {
            const size_t end = m_pending.find("</think>");
            if (end != std::string::npos) {
                m_shown.append(m_pending, 0, end + 8);
                m_pending.erase(0, end + 8);
                m_inThink = false;
                continue;
            }
            // Only the tail that could begin "</think>" is held: of 20 pending bytes 13 move and 7
            // stay.
            if (m_pending.size() > kHoldThink) {
                const size_t move = m_pending.size() - kHoldThink;
                m_shown.append(m_pending, 0, move);
                m_pending.erase(0, move);
            }
            return false;
        }
        size_t length = 0;
        const size_t opener = FindOpener(m_pending, 0, length);
        const size_t think = m_pending.find("<think>");
        // A think block that starts first hides openers inside it, since the thinking state looks
        // only for its end.
        if (think != std::string::npos && (opener == std::string::npos || think < opener)) {
            m_shown.append(m_pending, 0, think + 7);
            m_pending.erase(0, think + 7);
            m_inThink = true;
            continue;
        }
        if (opener != std::string::npos) {
            // "<|tool_call>call" at the very end may still grow its colon.
            if (length == 16 && opener + length == m_pending.size()) return false;
            m_shown.append(m_pending, 0, opener);
            m_pending.erase(0, opener);
            m_inCall = true;
            // Kept for later chunks, because FindCloser and SpanHasToolName choose their rules by
            // it.
            m_openerLength = length;
            continue;
        }
        // With no marker found, the last 16 bytes wait for more input: of 20 pending bytes 4 move.
        // A short reply can thus sit wholly in m_pending.
        if (m_pending.size() > kHoldPlain) {
            const size_t move = m_pending.size() - kHoldPlain;
            m_shown.append(m_pending, 0, move);
            m_pending.erase(0, move);
        }
        return false;
    }
}
