#pragma once

// A transcript held as plain styled characters: the rich text control's
// model, where the rendering logic runs without a window.

#include <string>
#include <vector>

#include "widgets/transcript_sink.h"

class TranscriptModel : public TranscriptSink {
public:
    long LastPosition() const override { return static_cast<long>(m_text.size()); }
    void Append(const std::string& text, const RunStyle& style) override;
    void Remove(long from, long to) override;
    void Insert(long at, const std::vector<StyledRun>& runs) override;
    void Replace(long from, long to, const std::string& text, const RunStyle& style) override;

    // The text as UTF-8, line breaks included.
    std::string Text() const;
    std::string Text(long from, long to) const;
    // The same dump format as the rich text control's.
    std::string Dump() const;

private:
    int StyleIndex(const RunStyle& style);

    std::u32string m_text;
    std::vector<int> m_styleOf;  // one per character
    std::vector<RunStyle> m_styles;
};

// UTF-8 helpers shared by the renderer and the writers.
std::u32string DecodeUtf8(const std::string& text);  // malformed bytes become U+FFFD
std::string EncodeUtf8(const std::u32string& text);
size_t CountCodePoints(const std::string& text);  // as DecodeUtf8 would produce
// True when every lead byte is followed by its continuation bytes and none
// is cut off at the end.
bool IsCompleteUtf8(const std::string& text);
// Length of the longest prefix that does not end inside a character.
size_t CompleteUtf8Prefix(const std::string& text);
