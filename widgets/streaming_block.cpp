/*
 * Sorts reply text into visible and thinking output, either piece by piece through Feed or at once
 * through SplitWhole. Feed first holds text in the pending prefix until it can tell whether the
 * reply opens with a thinking tag, then passes text on, keeping a short carry while inside the
 * section. Open or Reset must precede a new reply, and Finish must follow the last piece to
 * release held text.
 */
#include "widgets/streaming_block.h"

namespace {

constexpr const char kOpenTag[] = "<think>";
constexpr const char kCloseTag[] = "</think>";
constexpr size_t kOpenLen = 7;
constexpr size_t kCloseLen = 8;

}  // namespace

bool IsStreamWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string DropLeadingWhitespace(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && IsStreamWhitespace(text[i])) ++i;
    return text.substr(i);
}

bool HasNonWhitespace(const std::string& text) {
    for (char c : text) {
        if (!IsStreamWhitespace(c)) return true;
    }
    return false;
}

void StreamingBlock::Reset() {
    m_inThink = false;
    m_atStart = true;
    m_contentStarted = false;
    m_pendingPrefix.clear();
    m_thinkCarry.clear();
    m_start = -1;
}

void StreamingBlock::Open(long start) {
    Reset();
    m_start = start;
}

void StreamingBlock::WriteVisible(std::string text, Output& out) {
    // Blank text is dropped until something else has been written; the flag is shared with
    // thinking text.
    if (!m_contentStarted) text = DropLeadingWhitespace(text);
    if (text.empty()) return;
    out.StopIndicator();
    out.Visible(text);
    if (HasNonWhitespace(text)) m_contentStarted = true;
}

void StreamingBlock::WriteThinking(std::string text, Output& out) {
    if (!m_contentStarted) text = DropLeadingWhitespace(text);
    if (text.empty()) return;
    if (HasNonWhitespace(text)) {
        out.StopIndicator();
        out.Thinking(text);
        // Blank text after the start is passed on below without stopping the indicator.
        m_contentStarted = true;
    } else if (m_contentStarted) {
        out.Thinking(text);
    }
}

void StreamingBlock::Feed(const std::string& delta, Output& out) {
    std::string s = delta;
    if (m_atStart) {
        m_pendingPrefix += s;
        size_t q = 0;
        while (q < m_pendingPrefix.size() && IsStreamWhitespace(m_pendingPrefix[q])) ++q;
        if (q == m_pendingPrefix.size()) return;
        size_t r = m_pendingPrefix.size() - q;
        if (r < kOpenLen) {
            // Too short to decide: "\n<th" may still become the tag, so it stays held. "\n<b"
            // cannot, and goes out as visible text.
            if (m_pendingPrefix.compare(q, r, kOpenTag, r) == 0) return;
            m_atStart = false;
            s = m_pendingPrefix;
        } else if (m_pendingPrefix.compare(q, kOpenLen, kOpenTag) == 0) {
            m_inThink = true;
            m_atStart = false;
            s = m_pendingPrefix.substr(q + kOpenLen);
        } else {
            m_atStart = false;
            s = m_pendingPrefix;
        }
        m_pendingPrefix.clear();
    }

    if (!m_inThink) {
        WriteVisible(s, out);
        return;
    }

    std::string t = m_thinkCarry + s;
    m_thinkCarry.clear();
    size_t h = t.find(kCloseTag);
    if (h == std::string::npos) {
        size_t n = 0;
        if (t.size() > kOpenLen) {
            // Holds back 7 bytes, one less than the closing tag, as they may begin it:
            // "thinking</th" releases "think" and carries "ing</th". The loop then steps back over
            // UTF-8 continuation bytes so no character is split.
            n = t.size() - kOpenLen;
            while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
        }
        m_thinkCarry = t.substr(n);
        WriteThinking(t.substr(0, n), out);
        out.Refresh();
        return;
    }
    WriteThinking(t.substr(0, h), out);
    m_inThink = false;
    std::string rest = t.substr(h + kCloseLen);
    // After thinking text was written, blank lines following the closing tag are kept.
    if (!m_contentStarted) rest = DropLeadingWhitespace(rest);
    if (rest.empty()) {
        out.Refresh();
        return;
    }
    out.StopIndicator();
    out.Visible(rest);
    if (HasNonWhitespace(rest)) m_contentStarted = true;
}

bool StreamingBlock::Finish(Output& out) {
    out.StopIndicator();
    if (m_atStart && !m_pendingPrefix.empty()) {
        m_atStart = false;
        std::string prefix;
        prefix.swap(m_pendingPrefix);
        // The reply ended while still undecided, so blanks or a partial tag go out as visible
        // text.
        out.Visible(prefix);
    }
    if (m_inThink) {
        if (!m_thinkCarry.empty()) out.Thinking(m_thinkCarry);
        m_thinkCarry.clear();
        return true;
    }
    return false;
}

// Uses no block state and looks for tags throughout the message. "<think>a</think>\n\nb" gives
// thinking "a" and visible "b"; blanks after a closing tag are dropped.
void StreamingBlock::SplitWhole(const std::string& text, Output& out) {
    std::string s = DropLeadingWhitespace(text);
    while (!s.empty()) {
        size_t open = s.size() < kOpenLen ? std::string::npos : s.find(kOpenTag);
        if (open == std::string::npos) {
            out.Visible(s);
            return;
        }
        if (open > 0) out.Visible(s.substr(0, open));
        size_t bodyStart = open + kOpenLen;
        size_t close = s.size() - bodyStart >= kCloseLen ? s.find(kCloseTag, bodyStart) : std::string::npos;
        std::string thinking = DropLeadingWhitespace(
            close == std::string::npos ? s.substr(bodyStart) : s.substr(bodyStart, close - bodyStart));
        if (!thinking.empty()) out.Thinking(thinking);
        // Without a closing tag the rest of the message was thinking text.
        if (close == std::string::npos) return;
        s = DropLeadingWhitespace(s.substr(close + kCloseLen));
    }
}
