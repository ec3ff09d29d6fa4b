#pragma once

// The state of an assistant block while its reply streams: where it starts,
// and the "<think>" tag machine that keeps thinking text apart from the
// visible reply. Tags may arrive cut anywhere, one byte at a time included;
// no tag text is ever released.

#include <string>

class StreamingBlock {
public:
    // Where the machine's output goes.
    class Output {
    public:
        virtual ~Output() = default;
        virtual void StopIndicator() = 0;
        // Visible reply text, for the markdown renderer.
        virtual void Visible(const std::string& text) = 0;
        // Thinking text, written as it is.
        virtual void Thinking(const std::string& text) = 0;
        virtual void Refresh() = 0;
    };

    // Back to a fresh block (no block open).
    void Reset();
    // A block opens at `start`.
    void Open(long start);
    void Feed(const std::string& delta, Output& out);
    // Releases what is held back; returns true when the reply ended inside a
    // thinking section (the carry has then been written as thinking text).
    bool Finish(Output& out);

    // Splits a whole message, every thinking section included.
    static void SplitWhole(const std::string& text, Output& out);

    long Start() const { return m_start; }
    void SetStart(long start) { m_start = start; }
    bool IsOpen() const { return m_start >= 0; }
    bool InThink() const { return m_inThink; }
    bool AtStart() const { return m_atStart; }
    bool ContentStarted() const { return m_contentStarted; }
    const std::string& PendingPrefix() const { return m_pendingPrefix; }
    const std::string& ThinkCarry() const { return m_thinkCarry; }

private:
    void WriteVisible(std::string text, Output& out);
    void WriteThinking(std::string text, Output& out);

    long m_start = -1;
    bool m_atStart = true;
    std::string m_pendingPrefix;
    bool m_inThink = false;
    std::string m_thinkCarry;
    bool m_contentStarted = false;
};

// Space, tab, carriage return or line feed.
bool IsStreamWhitespace(char c);
std::string DropLeadingWhitespace(const std::string& text);
bool HasNonWhitespace(const std::string& text);
