#include "tools/core/streaming_tool_call_detector.h"

#include <algorithm>

#include "app/startup_tables.h"
#include "tools/core/tool_call_bytes.h"

namespace {

constexpr size_t npos = std::string::npos;
const std::string kThinkOpenTag = kThinkOpen;
const std::string kThinkCloseTag = kThinkClose;
// Outside thinking the held tail may grow into an opener or "<think>"
// ("<|tool_call>call" is a prefix of the colon form); inside, only into
// "</think>".
const std::string kPlainTags[] = {kToolCallOpen, kToolCallPipeColonOpen, kThinkOpen};
const std::string kThinkTags[] = {kThinkClose};
// A closer (12 bytes) or "</think>" cut by the end of the held text starts
// at most this many bytes before it.
constexpr size_t kTagOverlap = 11;

ToolInvocation OverLimit(const std::string& text, const std::string& error) {
    ToolInvocation call;
    call.valid = false;
    call.rawText = ElideForDiagnosticPreview(text);
    call.error = error;
    return call;
}

// The longest tail of `text` that is a proper prefix of one of `tags`,
// compared byte for byte as the searches compare: the only bytes that could
// still become a tag, so the only ones that must wait.
template <size_t N>
size_t TagPrefixTail(const std::string& text, const std::string (&tags)[N]) {
    size_t longest = 0;
    for (const std::string& tag : tags) longest = std::max(longest, tag.size());
    for (size_t tail = std::min(text.size(), longest - 1); tail > 0; --tail) {
        const size_t at = text.size() - tail;
        for (const std::string& tag : tags)
            if (tag.size() > tail && text.compare(at, tail, tag, 0, tail) == 0) return tail;
    }
    return 0;
}

}  // namespace

void StreamingToolCallDetector::Reset() {
    m_pending.clear();
    m_shown.clear();
    m_call = ToolInvocation();
    m_done = false;
    m_inCall = false;
    m_inThink = false;
    m_blockStart = 0;
    m_openerLength = 0;
    m_searchFrom = 0;
}

void StreamingToolCallDetector::Release(size_t count) {
    m_shown.append(m_pending, 0, count);
    m_pending.erase(0, count);
}

bool StreamingToolCallDetector::StepInCall(bool& again) {
    again = false;
    const size_t length = static_cast<size_t>(m_openerLength);
    // Bytes already searched hold no closer and no "</think>" (a "</think>"
    // seen before only confirmed the call), so each chunk is searched once.
    const size_t from = std::max(length, m_searchFrom);
    size_t closerAt = 0;
    std::string closer;
    const bool closed = FindToolCallCloser(m_pending, from, length, closerAt, closer);
    const size_t thinkEnd = FindBytes(m_pending, kThinkCloseTag, from);
    // Unlike the finished-reply search, a closer before a later "</think>"
    // makes a call whatever follows it: the block must not flash on screen
    // while the stream decides.
    const bool isCall = thinkEnd == npos || (closed && closerAt <= thinkEnd) ||
                        OpenerSpanHasToolName(m_pending, length, thinkEnd, length);
    if (!isCall) {
        // The opener was thinking text, up to and including the "</think>".
        Release(thinkEnd + kThinkCloseTag.size());
        m_inCall = false;
        m_openerLength = 0;
        again = true;
        return false;
    }
    if (closed) {
        const size_t blockEnd = closerAt + closer.size();
        const std::string block = m_pending.substr(0, blockEnd);
        if (block.size() <= kMaxBlockBytes) {
            m_call = ToolInvocation();
            ParseClosedToolCallBlock(length, m_pending.substr(length, closerAt - length), block, m_call);
            RejectPlaceholderArgs(m_call);
        } else {
            m_call = OverLimit(block,
                               "tool call block exceeded " + std::to_string(kMaxBlockBytes) + " byte limit");
        }
        m_done = true;
        return true;
    }
    if (m_pending.size() > kMaxBlockBytes) {
        m_call = OverLimit(m_pending, "unterminated tool call exceeded " + std::to_string(kMaxBlockBytes) +
                                          " bytes before a valid closer was found");
        m_done = true;
        return true;
    }
    m_searchFrom = m_pending.size() > kTagOverlap ? m_pending.size() - kTagOverlap : 0;
    return false;  // wait for the closer
}

bool StreamingToolCallDetector::Feed(const std::string& chunk) {
    if (m_done) return false;
    m_pending += chunk;
    for (;;) {
        if (m_inCall) {
            bool again = false;
            if (StepInCall(again)) return true;
            if (again) continue;
            return false;
        }
        if (m_inThink) {
            const size_t end = FindBytes(m_pending, kThinkCloseTag, 0);
            if (end != npos) {
                Release(end + kThinkCloseTag.size());
                m_inThink = false;
                continue;
            }
            Release(m_pending.size() - TagPrefixTail(m_pending, kThinkTags));
            return false;
        }
        size_t length = 0;
        const size_t opener = FindEarliestToolCallOpener(m_pending, 0, length);
        const size_t think = FindBytes(m_pending, kThinkOpenTag, 0);
        if (think != npos && think < opener) {
            Release(think + kThinkOpenTag.size());
            m_inThink = true;
            continue;
        }
        if (opener != npos) {
            // The prose in front is shown even while "<|tool_call>call" at
            // the very end may still grow its colon.
            Release(opener);
            if (length == kCallOpenerLength && m_pending.size() == length) return false;
            m_inCall = true;
            m_blockStart = 0;
            m_openerLength = length;
            m_searchFrom = 0;
            continue;
        }
        Release(m_pending.size() - TagPrefixTail(m_pending, kPlainTags));
        return false;
    }
}
