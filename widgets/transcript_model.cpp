/*
 * Holds the transcript as two parallel arrays, the characters and one style index for each, so
 * every edit has to change both by the same amount. Remove, Insert and Replace first clamp their
 * positions to the text, then edit both arrays, and only then tell the listener, which therefore
 * sees the finished text. Append reports nothing. Dump walks the arrays and hands runs of equal
 * style to the dump builder.
 */
#include "widgets/transcript_model.h"

#include <algorithm>

#include "app/path_helpers.h"

std::u32string DecodeUtf8(const std::string& text) {
    std::wstring wide = Utf8ToWide(text);
    return std::u32string(wide.begin(), wide.end());
}

std::string EncodeUtf8(const std::u32string& text) {
    return WideToUtf8(std::wstring(text.begin(), text.end()));
}

size_t CountCodePoints(const std::string& text) {
    size_t ascii = 0;
    for (char c : text) {
        // The first byte outside ASCII drops the running count and has the converter measure the
        // whole text; pure ASCII is counted without converting.
        if (static_cast<unsigned char>(c) >= 0x80) return Utf8ToWide(text).size();
        ++ascii;
    }
    return ascii;
}

namespace {

// Expected sequence length for a lead byte; 0 for a byte that cannot lead.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

}  // namespace

bool IsCompleteUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        int len = SequenceLength(static_cast<unsigned char>(text[i]));
        // Fails on a stray continuation byte as well as on a sequence that would run past the end.
        // The length check has to come before the loop below reads text[i + k].
        if (len == 0 || i + len > text.size()) return false;
        for (int k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

size_t CompleteUtf8Prefix(const std::string& text) {
    // Only the last three bytes can belong to a character still arriving.
    size_t n = text.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        int len = SequenceLength(c);
        // The lead byte promises more bytes than have arrived, so the cut falls before it. For
        // "ab" plus E2 82 the size is 4: 82 is skipped, E2 is found at back = 2 and needs 3 bytes,
        // so the result is 2.
        if (len > static_cast<int>(back)) return n - back;
        return n;
    }
    return n;
}

// Linear search for an equal style, added when absent. Entries are never removed or reordered, so
// the indexes stored in m_styleOf stay valid.
int TranscriptModel::StyleIndex(const RunStyle& style) {
    for (size_t i = 0; i < m_styles.size(); ++i) {
        if (m_styles[i] == style) return static_cast<int>(i);
    }
    m_styles.push_back(style);
    return static_cast<int>(m_styles.size() - 1);
}

void TranscriptModel::Append(const std::string& text, const RunStyle& style) {
    if (text.empty()) return;
    std::u32string decoded = DecodeUtf8(text);
    int index = StyleIndex(style);
    m_text += decoded;
    m_styleOf.insert(m_styleOf.end(), decoded.size(), index);
}

void TranscriptModel::Remove(long from, long to) {
    from = std::clamp(from, 0L, LastPosition());
    // The lower bound is the clamped `from`, so a reversed range becomes empty. With 10
    // characters, Remove(8, 20) takes [8, 10) and reports {8, 2, 0}.
    to = std::clamp(to, from, LastPosition());
    if (to <= from) return;
    m_text.erase(from, to - from);
    m_styleOf.erase(m_styleOf.begin() + from, m_styleOf.begin() + to);
    NotifyEdit({from, to - from, 0});
}

void TranscriptModel::Insert(long at, const std::vector<StyledRun>& runs) {
    at = std::clamp(at, 0L, LastPosition());
    long pos = at;
    for (const auto& run : runs) {
        std::u32string decoded = DecodeUtf8(run.text);
        int index = StyleIndex(run.style);
        m_text.insert(pos, decoded);
        m_styleOf.insert(m_styleOf.begin() + pos, decoded.size(), index);
        // Moves past the run just written so the next one lands behind it; pos - at is then the
        // total reported as a single edit.
        pos += static_cast<long>(decoded.size());
    }
    NotifyEdit({at, 0, pos - at});
}

void TranscriptModel::Replace(long from, long to, const std::string& text, const RunStyle& style) {
    from = std::clamp(from, 0L, LastPosition());
    to = std::clamp(to, from, LastPosition());
    std::u32string decoded = DecodeUtf8(text);
    int index = StyleIndex(style);
    m_text.replace(from, to - from, decoded);
    m_styleOf.erase(m_styleOf.begin() + from, m_styleOf.begin() + to);
    m_styleOf.insert(m_styleOf.begin() + from, decoded.size(), index);
    if (static_cast<long>(decoded.size()) != to - from)
        NotifyEdit({from, to - from, static_cast<long>(decoded.size())});
}

std::string TranscriptModel::Text() const {
    return EncodeUtf8(m_text);
}

std::string TranscriptModel::Text(long from, long to) const {
    from = std::clamp(from, 0L, LastPosition());
    to = std::clamp(to, from, LastPosition());
    return EncodeUtf8(m_text.substr(from, to - from));
}

std::string TranscriptModel::Dump() const {
    TranscriptDumpBuilder dump;
    dump.BeginParagraph();
    size_t i = 0;
    // Runs one step past the last character so that the final paragraph is closed too: empty text
    // gives one empty line, and "a\n" gives two.
    while (i <= m_text.size()) {
        if (i == m_text.size()) {
            dump.EndParagraph();
            break;
        }
        if (m_text[i] == U'\n') {
            dump.EndParagraph();
            dump.BeginParagraph();
            ++i;
            continue;
        }
        size_t j = i;
        while (j < m_text.size() && m_text[j] != U'\n' && m_styleOf[j] == m_styleOf[i]) ++j;
        dump.AddRun(DescribeRunStyle(m_styles[m_styleOf[i]]), EncodeUtf8(m_text.substr(i, j - i)));
        i = j;
    }
    return dump.Result();
}
