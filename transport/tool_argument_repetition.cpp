#include "transport/tool_argument_repetition.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstddef>
#include <limits>
#include <vector>

namespace {

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
    uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<uint64_t>::max();
    return product;
}

uint64_t WindowFor(uint64_t period, const RepetitionGuardParams& params) {
    const uint64_t repeats =
        period < params.longPeriodFrom ? params.shortPeriodRepeats : params.longPeriodRepeats;
    return std::max(SaturatingMul(period, repeats), params.minWindow);
}

// Largest window any period in [minPeriod, maxPeriod] can ask for; bytes
// further back than this are never compared.
uint64_t WindowBound(const RepetitionGuardParams& params) {
    uint64_t bound = params.minWindow;
    if (params.minPeriod < params.longPeriodFrom) {
        const uint64_t lastShort = std::min(params.maxPeriod, params.longPeriodFrom - 1);
        bound = std::max(bound, SaturatingMul(lastShort, params.shortPeriodRepeats));
    }
    if (params.maxPeriod >= params.longPeriodFrom)
        bound = std::max(bound, SaturatingMul(params.maxPeriod, params.longPeriodRepeats));
    return bound;
}

// Walking backwards from `last - a` and `last - b` (a < b), how many bytes
// are equal before the first difference, at most `limit`. Compares eight
// bytes at a time; on a difference the highest differing address is the
// first one met going backwards.
size_t MatchBackwards(const unsigned char* last, size_t a, size_t b, size_t limit) {
    size_t k = 0;
    while (k + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, last - (a + k) - 7, 8);
        std::memcpy(&y, last - (b + k) - 7, 8);
        if (x != y) {
            const uint64_t diff = x ^ y;
            if constexpr (std::endian::native == std::endian::little)
                return k + static_cast<size_t>(__builtin_clzll(diff)) / 8;
            else
                return k + static_cast<size_t>(__builtin_ctzll(diff)) / 8;
        }
        k += 8;
    }
    while (k < limit && last[-static_cast<ptrdiff_t>(a + k)] == last[-static_cast<ptrdiff_t>(b + k)]) ++k;
    return k;
}

bool UnitLooksLikeContent(const unsigned char* unit, size_t length) {
    bool seen[256] = {};
    int distinct = 0;
    bool letterOrHigh = false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = unit[i];
        if (!seen[c]) {
            seen[c] = true;
            ++distinct;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128) letterOrHigh = true;
    }
    return distinct >= 6 && letterOrHigh;
}

}  // namespace

// The tail repeats with period p over window w when the reversed text and
// the reversed text shifted by p share a prefix of w - p bytes. Ordinary
// text differs within a byte or two for each period, so each period is
// first compared directly. Near-periodic text with an early mismatch makes
// every direct compare run almost the whole window (window x periods in
// all); once the direct compares have read a few windows' worth, the rest
// of the search uses the Z-function of the reversed tail, which answers
// every remaining period in time linear in the window.
bool DetectRepeatingToolArguments(std::string_view text, const RepetitionGuardParams& params) {
    const uint64_t n = text.size();
    if (n == 0 || n < params.minWindow) return false;  // an empty text has no unit to repeat
    uint64_t p = params.minPeriod;
    if (p > params.maxPeriod) return false;

    const size_t m = static_cast<size_t>(std::min(n, WindowBound(params)));
    // reversed[k] is text[n - 1 - k]
    const unsigned char* last = reinterpret_cast<const unsigned char*>(text.data()) + (n - 1);

    size_t directBudget = 4 * m + 4096;
    std::vector<size_t> z;
    size_t boxStart = 0;
    size_t boxEnd = 0;  // reversed[boxStart, boxEnd) equals reversed[0, boxEnd - boxStart)
    auto zAt = [&](size_t index) -> size_t {
        if (z.empty()) {
            z.reserve(static_cast<size_t>(std::min<uint64_t>(m, params.maxPeriod)) + 1);
            z.push_back(m);
        }
        while (z.size() <= index) {
            const size_t i = z.size();
            size_t length = 0;
            if (i < boxEnd) length = std::min(boxEnd - i, z[i - boxStart]);
            // Only a match that reaches the end of the box can grow.
            if (i + length >= boxEnd) length += MatchBackwards(last, length, i + length, m - (i + length));
            if (i + length > boxEnd) {
                boxStart = i;
                boxEnd = i + length;
            }
            z.push_back(length);
        }
        return z[index];
    };

    for (;;) {
        const uint64_t window = WindowFor(p, params);
        if (window > n) return false;
        bool periodic;
        if (p == 0) {
            periodic = true;  // every byte equals itself; the empty unit is rejected below
        } else if (p >= window) {
            periodic = true;  // nothing left to compare
        } else if (last[0] != last[-static_cast<ptrdiff_t>(p)]) {
            periodic = false;  // the common case for ordinary text
        } else if (directBudget > 0) {
            const size_t need = static_cast<size_t>(window - p);
            const size_t matched = MatchBackwards(last, 0, static_cast<size_t>(p), need);
            periodic = matched == need;
            directBudget -= std::min(directBudget, matched + 1);
        } else {
            periodic = p + zAt(static_cast<size_t>(p)) >= window;
        }
        if (periodic) break;
        if (p == params.maxPeriod) return false;
        ++p;
    }

    const size_t unit = static_cast<size_t>(std::min(p, n));
    return UnitLooksLikeContent(last + 1 - unit, unit);
}
