/*
 * Maps tick indexes to pixels and finds the nearest tick for a pixel or a value by scanning the
 * ticks in order. The hit test measures against the same positions the drawing uses.
 */
#include "settings/tick_slider_geometry.h"

#include <algorithm>
#include <cstdlib>

namespace {

int Span(int width) {
    return std::max(width - 2 * kTickSliderInset, 1);
}

int Divisor(int count) {
    // One tick would otherwise divide by zero.
    return std::max(count - 1, 1);
}

}  // namespace

int TickSliderThumbOffset(int index, int count, int width) {
    // Multiplying first keeps the last tick exact: at width 383 with five ticks, 4 * 351 / 4 is
    // 351, while dividing first gives 348.
    return index * Span(width) / Divisor(count);
}

int TickSliderTickX(int index, int count, int width) {
    return kTickSliderInset + TickSliderThumbOffset(index, count, width);
}

int TickSliderIndexAtX(int x, int count, int width) {
    int best = 0;
    long long bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        const long long distance = std::llabs(static_cast<long long>(x) - TickSliderTickX(i, count, width));
        // A negative bestDistance means no tick has been measured yet.
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return std::clamp(best, 0, std::max(count - 1, 0));
}

int TickSliderIndexOfValue(const std::vector<int>& ticks, int value) {
    int best = 0;
    long long bestDistance = -1;
    for (size_t i = 0; i < ticks.size(); ++i) {
        // In 64 bits: the distance between two ints can pass INT_MAX.
        const long long distance = std::llabs(static_cast<long long>(value) - ticks[i]);
        if (bestDistance < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}
