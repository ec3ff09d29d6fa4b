/*
 * Finds a fixed byte string in a text range and counts line feeds. The constructor picks two
 * pattern offsets whose bytes are likely to be rare; Find tests those two bytes at 16 starts at
 * once and confirms candidates with memcmp. The choice of offsets therefore affects speed, not the
 * result. Without SSE2 the plain loops at the ends do all the work.
 */
#include "tools/files/grep_literal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// How common a byte is in text and code, higher for more common: the filter
// bytes are the two least common ones of the pattern, so that few places
// pass the filter.
int Commonness(unsigned char c) {
    static const char kLower[] = "etaoinshrdlcumwfgypbvkjxqz";
    static const char kPunctuation[] = "._,()=;\"'-/:*{}[]<>#+&|\\!$%@?^~`";
    if (c == ' ') return 255;
    if (c == '\t' || c == '\n' || c == '\r') return 180;
    // Runs from 250 for e down to 100 for z. The test of c is needed because strchr finds the
    // terminating zero too, which would give a zero byte a letter's score.
    if (const char* at = c ? std::strchr(kLower, c) : nullptr) return 250 - 6 * static_cast<int>(at - kLower);
    if (c >= 'A' && c <= 'Z') {
        const char* at = std::strchr(kLower, c - 'A' + 'a');
        return 120 - 2 * static_cast<int>(at - kLower);
    }
    if (c >= '0' && c <= '9') return c <= '2' ? 140 - 3 * (c - '0') : 125;
    if (const char* at = c ? std::strchr(kPunctuation, c) : nullptr)
        return 160 - 3 * static_cast<int>(at - kPunctuation);
    return c >= 0x80 ? 60 : 20;
}

}  // namespace

GrepLiteral::GrepLiteral(const std::string& pattern) : m_pattern(pattern) {
    const size_t m = pattern.size();
    // Find handles patterns of zero or one byte without using the offsets.
    if (m < 2) return;
    const auto score = [&](size_t i) { return Commonness(static_cast<unsigned char>(pattern[i])); };
    size_t first = 0;
    for (size_t i = 1; i < m; ++i)
        if (score(i) < score(first)) first = i;
    // The second: another byte value where there is one, then the rarest.
    const auto better = [&](size_t i, size_t j) {
        const bool iOther = pattern[i] != pattern[first];
        const bool jOther = pattern[j] != pattern[first];
        return iOther != jOther ? iOther : score(i) < score(j);
    };
    // Starts on an offset other than first, so the two differ even for a pattern like aaaa. For
    // size_t the scores give z at 2 as first and the underscore at 4 as second.
    size_t second = first == 0 ? 1 : 0;
    for (size_t i = 0; i < m; ++i)
        if (i != first && better(i, second)) second = i;
    m_first = first;
    m_second = second;
}

const char* GrepLiteral::Find(const char* from, const char* end) const {
    const size_t m = m_pattern.size();
    if (from > end || static_cast<size_t>(end - from) < m) return nullptr;
    if (m == 0) return from;
    const size_t n = static_cast<size_t>(end - from);
    if (m == 1) return static_cast<const char*>(std::memchr(from, m_pattern[0], n));
    const char* pattern = m_pattern.data();
    const char a = pattern[m_first];
    const char b = pattern[m_second];
    // With n = 100 and m = 8 there are 93 starts: five blocks cover 0 to 79 and the last loop
    // takes 80 to 92.
    const size_t starts = n - m + 1;  // candidate starts 0 .. n - m
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    // Both loads stay inside the text: start + 15 + offset <= n - 1.
    for (; i + 16 <= starts; i += 16) {
        const __m128i atA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + m_first));
        const __m128i atB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + m_second));
        // Bit k is set when the text at start i + k has both filter bytes in place.
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(atA, wantA), _mm_cmpeq_epi8(atB, wantB))));
        while (mask != 0) {
            // The lowest bit comes first, so the leftmost match is returned; the mask step below
            // drops that bit.
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (std::memcmp(from + i + bit, pattern, m) == 0) return from + i + bit;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < starts; ++i)
        if (from[i + m_first] == a && from[i + m_second] == b && std::memcmp(from + i, pattern, m) == 0)
            return from + i;
    return nullptr;
}

size_t CountLineFeeds(const char* from, const char* end) {
    size_t count = 0;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (end - from >= 16) {
        // Byte counters, summed before any of them can pass 255.
        __m128i counters = zero;
        for (int block = 0; block < 255 && end - from >= 16; ++block, from += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            // An equal byte compares as 0xFF, that is -1, so subtracting it adds one to its
            // counter.
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, feed));
        }
        const __m128i sums = _mm_sad_epu8(counters, zero);
        // Each half of the sum covers eight counters, at most 8 * 255 = 2040, so the low 16 bits
        // of the upper half hold it whole.
        count +=
            static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    // Counts the up to 15 bytes left over, or the whole range without SSE2.
    for (; from < end; ++from) count += *from == '\n';
    return count;
}
